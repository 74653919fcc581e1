target_link_libraries(${BENCH_TARGET} PRIVATE vyk_test_support Threads::Threads)
