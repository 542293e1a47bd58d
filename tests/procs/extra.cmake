# The suites run the real stand-ins of the build's system folder.
if(TARGET winroot)
  add_dependencies(${VORNA_TEST_TARGET} winroot)
endif()
