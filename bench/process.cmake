kavlen_bench(process_bench ${CMAKE_CURRENT_LIST_DIR}/process_bench.cpp kavlen_protect)
target_compile_definitions(process_bench PRIVATE KAVLEN_CLI="$<TARGET_FILE:kavlen-cli>")
add_dependencies(process_bench kavlen-cli)
