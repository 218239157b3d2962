# The store's tests open the database file themselves.
foreach(name storage backups)
    if(TARGET test_${name})
        target_link_libraries(test_${name} PRIVATE SQLite::SQLite3)
    endif()
endforeach()

# The store under crashes, failing writes, locks and broken folders, with a helper program
# that plays the second process.
add_executable(store_helper robust/store_helper.cpp robust/tables.h)
target_link_libraries(store_helper PRIVATE velmora_core SQLite::SQLite3)

add_executable(test_robust robust/robust_test.cpp robust/tables.h)
target_link_libraries(test_robust PRIVATE velmora_core Qt6::Test SQLite::SQLite3)
target_compile_definitions(test_robust PRIVATE VELMORA_STORE_HELPER="$<TARGET_FILE:store_helper>")
add_dependencies(test_robust store_helper)
add_test(NAME robust COMMAND test_robust)
set_tests_properties(robust PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
