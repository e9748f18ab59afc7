kavlen_bench(mark_bench ${CMAKE_CURRENT_LIST_DIR}/mark_bench.cpp kavlen_mark kavlen_pdf)
