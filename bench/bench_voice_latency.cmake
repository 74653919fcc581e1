# The voice-latency benchmark: two client cores against the real server (the integration-test
# support) with the client's sound devices on a PulseAudio server of its own.
find_package(Qt6 REQUIRED COMPONENTS Core)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/client/core)
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_client_core vyk_client_media vyk_test_support Qt6::Core Threads::Threads)
target_compile_definitions(${BENCH_TARGET} PRIVATE VYK_CLIENT_RUN_DIR="${VYK_CLIENT_RUN_DIR}")
add_dependencies(${BENCH_TARGET} vyk_runfolder vyk_client_certs)
