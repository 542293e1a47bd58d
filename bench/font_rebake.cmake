# The window's fonts (vorna_ui) and, for real uploads, a hidden GLFW window.
target_link_libraries(${VORNA_BENCH_TARGET} PRIVATE vorna_ui)
