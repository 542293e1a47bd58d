# The window layer's tests: widgets and style in a context without a renderer
# (this program), and the real window under Xvfb with a checked screenshot.
if(TARGET vorna_ui)
  target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_ui)
  # The window with the program's widgets at fixed places, for the smoke
  # tests here and under Wine and the idle benchmarks, and the checker of its
  # screenshot.
  add_executable(vorna_ui_smoke ${CMAKE_CURRENT_SOURCE_DIR}/bin/ui/smoke/ui_smoke.cpp)
  target_link_libraries(vorna_ui_smoke PRIVATE vorna_ui)
  add_executable(vorna_ui_shot_check ${CMAKE_CURRENT_SOURCE_DIR}/bin/ui/smoke/ui_shot_check.cpp)
  target_link_libraries(vorna_ui_shot_check PRIVATE vorna_ui)
endif()
# The real window: under Xvfb here; the cross build's window runs under Wine
# from scripts/test-windows (tests/bin/ui/window_smoke_wine.sh).
if(TARGET vorna_ui AND NOT WIN32)
  add_test(NAME ui_window_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bin/ui/window_smoke.sh
      $<TARGET_FILE:vorna_ui_smoke> $<TARGET_FILE:vorna_ui_shot_check>
      ${CMAKE_CURRENT_BINARY_DIR}/ui_window_smoke)
  set_tests_properties(ui_window_smoke PROPERTIES
    LABELS window
    SKIP_RETURN_CODE 77
    TIMEOUT 600
    ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1")
elseif(NOT TARGET vorna_ui)
  # No window layer in this build (VORNA_BUILD_UI off).
  set_property(TARGET ${VORNA_TEST_TARGET} PROPERTY SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bin/ui/no_ui/no_ui_test.cpp)
endif()
