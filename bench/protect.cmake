kavlen_bench(protect_bench ${CMAKE_CURRENT_LIST_DIR}/protect_bench.cpp kavlen_protect
             PkgConfig::JPEG)
target_compile_definitions(protect_bench PRIVATE KAVLEN_CLI="$<TARGET_FILE:kavlen-cli>")
add_dependencies(protect_bench kavlen-cli)
