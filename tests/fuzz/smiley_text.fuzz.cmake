vyk_fuzz_target(NAME smiley_text
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_smiley_text.cpp ${CMAKE_SOURCE_DIR}/client/core/uSmileys.cpp)
