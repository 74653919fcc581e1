vyk_fuzz_target(NAME file_offer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_file_offer.cpp ${CMAKE_SOURCE_DIR}/client/core/uFileTransferHelper.cpp)
