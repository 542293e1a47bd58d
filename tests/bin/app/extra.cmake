# The application state lives in vorna_app (no GUI).
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_app)
