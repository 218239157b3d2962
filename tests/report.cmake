# The report pages, written as PDF and read back with poppler's pdftotext.
add_executable(test_report report/report_test.cpp support/pdf_text.h)
target_link_libraries(test_report PRIVATE velmora_report Qt6::Test)
add_test(NAME report COMMAND test_report)
set_tests_properties(report PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
