kavlen_bench(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp kavlen_codec)
