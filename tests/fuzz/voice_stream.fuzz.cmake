vyk_fuzz_target(NAME voice_stream
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_voice_stream.cpp ${CMAKE_SOURCE_DIR}/client/core/uVoiceStream.cpp
          ${CMAKE_SOURCE_DIR}/client/media/uVoiceCodec.cpp
  LIBS -lgsm)
