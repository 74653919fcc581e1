vyk_fuzz_target(NAME http_request
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_http_request.cpp
          ${CMAKE_SOURCE_DIR}/platform/http/params.cpp ${CMAKE_SOURCE_DIR}/platform/http/path.cpp
          ${CMAKE_SOURCE_DIR}/platform/http/request.cpp ${CMAKE_SOURCE_DIR}/platform/http/multipart.cpp
          ${CMAKE_SOURCE_DIR}/platform/http/response.cpp)
