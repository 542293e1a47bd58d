# The input helper's control port is fixed (127.0.0.1:27183); every suite that
# binds it takes this lock.
list(APPEND VORNA_TEST_PROPERTIES RESOURCE_LOCK vorna_port_27183)
# Suites that start or kill processes under the streamer's image names
# (VornaAgent.exe) system-wide take this lock, so one never ends another's.
list(APPEND VORNA_TEST_PROPERTIES RESOURCE_LOCK vorna_agent_images)
# Suites that switch the log on share the log file beside the test programs.
list(APPEND VORNA_TEST_PROPERTIES RESOURCE_LOCK vorna_gui_log)
