vyk_fuzz_target(NAME xml_message
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_xml_message.cpp
          ${CMAKE_SOURCE_DIR}/common/uHelper.cpp ${CMAKE_SOURCE_DIR}/platform/xml/xml.cpp
  INCLUDES /usr/include/libxml2
  LIBS -lxml2 -lcrypto)
