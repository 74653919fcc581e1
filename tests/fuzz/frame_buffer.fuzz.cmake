vyk_fuzz_target(NAME frame_buffer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_frame_buffer.cpp ${CMAKE_SOURCE_DIR}/platform/net/frame_buffer.cpp)
