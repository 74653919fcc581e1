target_link_libraries(${BENCH_TARGET} PRIVATE vyk_messaging vyk_gateway vyk_test_support Threads::Threads)
