# The suite runs the development service in-process (POSIX build only; the
# cross build leaves this folder out).
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_devservice_lib)
