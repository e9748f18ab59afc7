kavlen_bench(protect_bench ${CMAKE_CURRENT_LIST_DIR}/protect_bench.cpp kavlen_protect)
