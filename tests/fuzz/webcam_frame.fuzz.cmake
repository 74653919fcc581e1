vyk_fuzz_target(NAME webcam_frame
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_webcam_frame.cpp ${CMAKE_SOURCE_DIR}/client/core/uWebcamStream.cpp)
