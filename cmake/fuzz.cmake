# libFuzzer harnesses of the spreadsheet readers and the table rules. Configure a tree of
# their own with -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON; fuzz/run-fuzzers does that
# and runs them. Qt and the C libraries stay uninstrumented; the core is instrumented.
if(VELMORA_FUZZ)

    foreach(reader xlsx xls)
        add_executable(fuzz_${reader} fuzz/fuzz_read_raw.cpp)
        target_compile_definitions(fuzz_${reader} PRIVATE FUZZ_SUFFIX=".${reader}")
    endforeach()
    add_executable(fuzz_normalize fuzz/fuzz_normalize.cpp)
    foreach(harness fuzz_xlsx fuzz_xls fuzz_normalize)
        target_compile_options(${harness} PRIVATE -fsanitize=fuzzer ${VELMORA_FUZZ_SANITIZERS})
        target_link_options(${harness} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${harness} PRIVATE velmora_core)
    endforeach()
elseif(VELMORA_TESTS)
    # A short run of every harness, so that the ordinary test run fuzzes too. The clang tree
    # does not depend on this build's type or sanitizers, so every build folder shares the one
    # `make fuzz` uses and it is built once. Skipped where clang is missing.
    velmora_isolate(NAME fuzz COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run-fuzzers
                    ${CMAKE_SOURCE_DIR}/build-fuzz 10)
    set_tests_properties(fuzz PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS slow)
endif()
