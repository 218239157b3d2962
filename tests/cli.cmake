# velmora-cli driven through its process, each command with its outputs and exit status.
if(TARGET velmora-cli)
    add_executable(test_cli cli/cli_test.cpp)
    target_link_libraries(test_cli PRIVATE velmora_core Qt6::Test PkgConfig::XLSXWRITER)
    target_compile_definitions(test_cli PRIVATE VELMORA_CLI="$<TARGET_FILE:velmora-cli>"
                                        VELMORA_TEST_DATA="${VELMORA_TEST_DATA}")
    add_dependencies(test_cli velmora-cli)
    add_test(NAME cli COMMAND test_cli)
    set_tests_properties(cli PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endif()
