# The gateway benchmark: the server's units, the client's request builders for the handshake,
# and the built program folder for the gateway's TLS certificates.
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_messaging vyk_gateway vyk_client_core Threads::Threads)
target_compile_definitions(${BENCH_TARGET} PRIVATE VYK_RUN_DIR="${VYK_RUN_DIR}")
add_dependencies(${BENCH_TARGET} vyk_runfolder)
