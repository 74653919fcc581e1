vyk_fuzz_target(NAME webcam_decode
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_webcam_decode.cpp ${CMAKE_SOURCE_DIR}/client/core/uWebcamStream.cpp
          ${CMAKE_SOURCE_DIR}/client/media/VfwCodec.cpp
  LIBS -ltheoradec -ltheoraenc)
