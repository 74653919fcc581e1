# The messenger load driver: the server's units (database seeding), the integration-test
# support (program folder copy, server process, messenger client) and the client's builders.
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_messaging vyk_gateway vyk_test_support Threads::Threads)
add_dependencies(${BENCH_TARGET} vyk_runfolder)
