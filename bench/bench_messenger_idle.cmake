# Seeds accounts with the server's units, runs the server through the integration-test support;
# its sockets are its own (bench/load_driver.h; OpenSSL comes with vyk_net).
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_messaging vyk_gateway vyk_test_support vyk_net Threads::Threads)
add_dependencies(${BENCH_TARGET} vyk_runfolder)
