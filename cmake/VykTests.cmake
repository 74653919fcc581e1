# vyk_test_folder(<name prefix> <test prefix> LIBS <libraries...>)
# One GoogleTest executable per test_*.cpp in the calling folder, linked with the libraries and
# the test support, registered with CTest as "<test prefix>/<file name>". Tests that start the
# server depend on the laid-out program folder.
function(vyk_test_folder exe_prefix test_prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${exe_prefix}${name} ${src})
    target_link_libraries(${exe_prefix}${name} PRIVATE ${ARG_LIBS} vyk_test_support GTest::gtest_main GTest::gmock)
    add_dependencies(${exe_prefix}${name} vyk_runfolder)
    add_test(NAME ${test_prefix}/${name} COMMAND ${exe_prefix}${name})
  endforeach()
endfunction()
