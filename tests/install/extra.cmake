# Loopback peers in the tests use cpp-httplib (see vorna_deps_httplib).
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_deps_httplib)
# Suites that switch the log on share the log file beside the test programs.
list(APPEND VORNA_TEST_LOCKS gui_log)
# The version check is also run against the development service.
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_devservice_lib)
target_include_directories(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
# The uninstall suites bind the input helper's control port and kill the
# streamer's and the helper's image names; they run the build's stand-ins.
list(APPEND VORNA_TEST_LOCKS port_27183 agent_images)
if(TARGET winroot)
  add_dependencies(${VORNA_TEST_TARGET} winroot)
endif()
