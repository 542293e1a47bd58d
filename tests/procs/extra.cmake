# The suites run the real stand-ins of the build's system folder.
if(TARGET winroot)
  add_dependencies(${VORNA_TEST_TARGET} winroot)
endif()
# The child program the process suites start instead of a shell.
if(NOT TARGET vorna_test_child)
  if(WIN32)
    add_executable(vorna_test_child procs/child/child.cpp procs/child/main_win.cpp)
    target_link_options(vorna_test_child PRIVATE -municode)
  else()
    add_executable(vorna_test_child procs/child/child.cpp procs/child/main_posix.cpp)
  endif()
  target_link_libraries(vorna_test_child PRIVATE vorna_platform)
endif()
# Found next to the test program (both land in the tests build folder).
add_dependencies(${VORNA_TEST_TARGET} vorna_test_child)
