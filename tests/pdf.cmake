# Tests of the PDF document, with qpdf and poppler's tools as the oracles.
vardale_add_test(app_pdf_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/core/PdfDocument_test.cpp
  LIBS vardale_pdf)

# The job and the one-poll driver writing PDF.
vardale_add_test(app_pdf_job_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/PdfJob_test.cpp
  LIBS vardale_job vardale_pdf)
add_dependencies(app_pdf_job_tests vardale-poll-once)
