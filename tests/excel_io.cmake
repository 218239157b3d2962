# The export test opens the written workbook itself.
target_link_libraries(test_excel_io PRIVATE PkgConfig::LIBZIP)
