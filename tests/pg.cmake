# The shared store on PostgreSQL, against a throwaway server that scripts/pg-test-server
# starts for the test and stops after it; skipped (exit 77) only when the server's programs
# are not installed.
set(PG_TEST_SERVER ${CMAKE_SOURCE_DIR}/scripts/pg-test-server)

add_executable(pg_counter pg/pg_counter.cpp pg/pg_support.h)
target_link_libraries(pg_counter PRIVATE velmora_core)

# velmora_add_pg_test(NAME name SOURCES file... LIBS target...)
# An executable test_<name> of the sources, linked to Qt Test and the libraries, run by
# CTest as <name> under the offscreen platform beside its own throwaway server.
function(velmora_add_pg_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(test_${T_NAME} ${T_SOURCES} pg/pg_support.h)
    target_link_libraries(test_${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
    target_include_directories(test_${T_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    velmora_isolate(NAME ${T_NAME} COMMAND ${PG_TEST_SERVER} run $<TARGET_FILE:test_${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endfunction()

velmora_add_pg_test(NAME pg_store SOURCES pg/pg_store_test.cpp pg/faulty_link.h LIBS velmora_core)
target_compile_definitions(test_pg_store PRIVATE VELMORA_PG_COUNTER="$<TARGET_FILE:pg_counter>")
add_dependencies(test_pg_store pg_counter)

velmora_add_pg_test(NAME pg_cli SOURCES pg/pg_cli_test.cpp LIBS velmora_core)
target_compile_definitions(test_pg_cli PRIVATE VELMORA_CLI="$<TARGET_FILE:velmora-cli>")
add_dependencies(test_pg_cli velmora-cli)

velmora_add_pg_test(NAME pg_window SOURCES pg/pg_window_test.cpp pg/faulty_link.h LIBS velmora_ui)
