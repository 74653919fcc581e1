target_link_libraries(${BENCH_TARGET} PRIVATE vyk_client_core)
