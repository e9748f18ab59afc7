kavlen_bench(imaging_bench ${CMAKE_CURRENT_LIST_DIR}/imaging_bench.cpp kavlen_imaging)
