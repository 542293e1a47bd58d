# The application state lives in vorna_app (no GUI).
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_app)
# The stop on window close and the start-up's link store run the real
# stand-ins of the build's system folder (taskkill, tasklist, icacls).
if(TARGET winroot)
  add_dependencies(${VORNA_TEST_TARGET} winroot)
endif()
# The scenarios read the log lines they cause.
list(APPEND VORNA_TEST_LOCKS gui_log)
# The stop on window close kills the streamer's image names and talks to
# the input helper's control port.
list(APPEND VORNA_TEST_LOCKS agent_images)
list(APPEND VORNA_TEST_LOCKS port_27183)
