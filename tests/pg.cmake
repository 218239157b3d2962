# The shared store on PostgreSQL, against a throwaway server that scripts/pg-test-server
# starts for the test and stops after it; skipped (exit 77) only when the server's programs
# are not installed.
set(PG_TEST_SERVER ${CMAKE_SOURCE_DIR}/scripts/pg-test-server)

add_executable(pg_counter pg/pg_counter.cpp pg/pg_support.h)
target_link_libraries(pg_counter PRIVATE velmora_core)

add_executable(test_pg_store pg/pg_store_test.cpp pg/pg_support.h)
target_link_libraries(test_pg_store PRIVATE velmora_core Qt6::Test)
target_compile_definitions(test_pg_store PRIVATE VELMORA_PG_COUNTER="$<TARGET_FILE:pg_counter>")
add_dependencies(test_pg_store pg_counter)
add_test(NAME pg_store COMMAND ${PG_TEST_SERVER} run $<TARGET_FILE:test_pg_store>)
set_tests_properties(pg_store PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
                                         SKIP_RETURN_CODE 77)

add_executable(test_pg_cli pg/pg_cli_test.cpp pg/pg_support.h)
target_link_libraries(test_pg_cli PRIVATE velmora_core Qt6::Test)
target_include_directories(test_pg_cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_pg_cli PRIVATE VELMORA_CLI="$<TARGET_FILE:velmora-cli>")
add_dependencies(test_pg_cli velmora-cli)
add_test(NAME pg_cli COMMAND ${PG_TEST_SERVER} run $<TARGET_FILE:test_pg_cli>)
set_tests_properties(pg_cli PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
                                       SKIP_RETURN_CODE 77)

add_executable(test_pg_window pg/pg_window_test.cpp pg/pg_support.h)
target_link_libraries(test_pg_window PRIVATE velmora_ui Qt6::Test)
target_include_directories(test_pg_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME pg_window COMMAND ${PG_TEST_SERVER} run $<TARGET_FILE:test_pg_window>)
set_tests_properties(pg_window PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
                                          SKIP_RETURN_CODE 77)
