# The database benchmark: the server's units, the per-test database helper, Google Benchmark.
include(${CMAKE_SOURCE_DIR}/tests/support/fbtestdb.cmake)
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_messaging vyk_gateway vyk_fbtestdb benchmark::benchmark Threads::Threads)
