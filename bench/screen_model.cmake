# The window's frame callback with its screens (vorna_window) in a Dear ImGui
# context without a renderer.
target_link_libraries(${VORNA_BENCH_TARGET} PRIVATE vorna_window)
