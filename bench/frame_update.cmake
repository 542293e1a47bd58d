# The window's rules (no GUI) and, for the comparison frame, Dear ImGui.
target_link_libraries(${VORNA_BENCH_TARGET} PRIVATE vorna_app)
pkg_check_modules(VORNA_BENCH_IMGUI REQUIRED IMPORTED_TARGET imgui)
target_link_libraries(${VORNA_BENCH_TARGET} PRIVATE PkgConfig::VORNA_BENCH_IMGUI)
