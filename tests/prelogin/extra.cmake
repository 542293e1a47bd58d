# The suites run the real stand-ins of the build's system folder where they
# do not install recording fakes.
if(TARGET winroot)
  add_dependencies(${VORNA_TEST_TARGET} winroot)
endif()
