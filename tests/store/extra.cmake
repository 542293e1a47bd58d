# Suites that switch the log on share the log file beside the test programs.
list(APPEND VORNA_TEST_PROPERTIES RESOURCE_LOCK vorna_gui_log)
