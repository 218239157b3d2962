# Hostile and damaged workbooks, each imported through the main window in a child process.
add_executable(import_child hostile/import_child.cpp)
target_link_libraries(import_child PRIVATE velmora_ui)

add_executable(test_hostile hostile/hostile_test.cpp)
target_link_libraries(test_hostile PRIVATE velmora_core Qt6::Test)
target_compile_definitions(test_hostile PRIVATE VELMORA_TEST_DATA="${VELMORA_TEST_DATA}"
                                                IMPORT_CHILD="$<TARGET_FILE:import_child>")
if(VELMORA_SANITIZE)
    target_compile_definitions(test_hostile PRIVATE VELMORA_SANITIZED)
endif()
add_dependencies(test_hostile import_child)
add_test(NAME hostile COMMAND test_hostile)
set_tests_properties(hostile PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900)
