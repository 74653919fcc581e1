# The offline burst bench: the integration-test support (program folder copy, server process,
# messenger client), the client's builders and the database layer (to count the stored rows).
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_messaging vyk_test_support Threads::Threads)
add_dependencies(${BENCH_TARGET} vyk_runfolder)
