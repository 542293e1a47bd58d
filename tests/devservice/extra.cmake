# The suite runs the development service in-process.
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_devservice_lib)
