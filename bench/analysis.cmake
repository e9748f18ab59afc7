kavlen_bench(analysis_bench ${CMAKE_CURRENT_LIST_DIR}/analysis_bench.cpp kavlen_analysis)
