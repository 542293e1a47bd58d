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
# Check for update on the settings page runs the update job against the
# development service; https goes to a dead-end loopback proxy.
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_devservice_lib vorna_deps_httplib)
target_include_directories(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
# The window's rules with the real job bodies against the development
# service in-process (Linux only: the cross build leaves loopback/ out).
if(NOT WIN32)
  file(GLOB VORNA_APP_LOOPBACK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bin/app/loopback/*.cpp)
  target_sources(${VORNA_TEST_TARGET} PRIVATE ${VORNA_APP_LOOPBACK_SOURCES})
  target_include_directories(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bin/app)
endif()
