vyk_fuzz_target(NAME rds_stream
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rds_stream.cpp ${CMAKE_SOURCE_DIR}/client/core/uRDSProtocol.cpp)
