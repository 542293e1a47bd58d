# The companion programs run for real: the tests start the built files and
# compare them with the bytes carried in vorna_core.
add_dependencies(${VORNA_TEST_TARGET} vorna_streamer vorna_input_helper)
target_compile_definitions(${VORNA_TEST_TARGET} PRIVATE
  VORNA_STREAMER_EXE_PATH="$<TARGET_FILE:vorna_streamer>"
  VORNA_INPUT_HELPER_EXE_PATH="$<TARGET_FILE:vorna_input_helper>")
# The input helper's control port is fixed (127.0.0.1:27183); every suite that
# binds it takes this lock.
list(APPEND VORNA_TEST_PROPERTIES RESOURCE_LOCK vorna_port_27183)
# Suites that start or kill processes under the streamer's image names
# (VornaAgent.exe) system-wide take this lock, so one never ends another's.
list(APPEND VORNA_TEST_PROPERTIES RESOURCE_LOCK vorna_agent_images)
