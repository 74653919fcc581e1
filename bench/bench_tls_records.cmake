# Only the network layer (and OpenSSL through it).
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_net)
