pkg_check_modules(VYK_FUZZ_LUA REQUIRED lua5.4)
vyk_fuzz_target(NAME page_filter
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_page_filter.cpp
          ${CMAKE_SOURCE_DIR}/platform/script/filter.cpp ${CMAKE_SOURCE_DIR}/platform/script/engine.cpp
  INCLUDES ${VYK_FUZZ_LUA_INCLUDE_DIRS}
  LIBS -l${VYK_FUZZ_LUA_LIBRARIES})
