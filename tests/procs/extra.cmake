# The suites run the real stand-ins of the build's system folder where they
# do not install recording fakes.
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
# The companion programs run for real: the tests start the built files and
# compare them with the bytes carried in vorna_core.
add_dependencies(${VORNA_TEST_TARGET} vorna_streamer vorna_input_helper)
target_compile_definitions(${VORNA_TEST_TARGET} PRIVATE
  VORNA_STREAMER_EXE_PATH="$<TARGET_FILE:vorna_streamer>"
  VORNA_INPUT_HELPER_EXE_PATH="$<TARGET_FILE:vorna_input_helper>")
# The streamer's tests run the development service in-process.
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_devservice_lib)
# The input helper's control port is fixed (127.0.0.1:27183); every suite that
# binds it takes this lock.
list(APPEND VORNA_TEST_LOCKS port_27183)
# Suites that start or kill processes under the streamer's image names
# (VornaAgent.exe) system-wide take this lock, so one never ends another's.
list(APPEND VORNA_TEST_LOCKS agent_images)
# Suites that switch the log on share the log file beside the test programs.
list(APPEND VORNA_TEST_LOCKS gui_log)
