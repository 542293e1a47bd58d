# The suites run the real stand-ins of the build's system folder where they
# do not install recording fakes.
if(TARGET winroot)
  add_dependencies(${VORNA_TEST_TARGET} winroot)
endif()
# Suites that start or kill processes under the streamer's image names
# (VornaAgent.exe) system-wide take this lock, so one never ends another's.
list(APPEND VORNA_TEST_LOCKS agent_images)
