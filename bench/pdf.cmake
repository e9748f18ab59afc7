kavlen_bench(pdf_bench ${CMAKE_CURRENT_LIST_DIR}/pdf_bench.cpp kavlen_pdf PkgConfig::QPDF)
