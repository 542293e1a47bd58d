# The startup shortcut job logs its failures: suites that switch the log on
# share the log file beside the test programs.
list(APPEND VORNA_TEST_LOCKS gui_log)
