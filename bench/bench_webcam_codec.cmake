# The webcam codec and its frame packets: client media and client core, no server.
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/client/media)
target_link_libraries(${BENCH_TARGET} PRIVATE vyk_client_media vyk_client_core)
