# The screens' tests: drawing and clicks in a Dear ImGui context without a
# renderer (this program, on the window state's fixture), and screenshots
# of the real window in each screen state under Xvfb, checked at pixels and
# rectangles and kept in the build folder.
if(TARGET vorna_screens)
  target_sources(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bin/app/app_fixture.cpp)
  target_include_directories(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bin/app)
  target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_window)
  if(TARGET winroot)
    add_dependencies(${VORNA_TEST_TARGET} winroot)
  endif()
  list(APPEND VORNA_TEST_LOCKS gui_log)

  # The screens in a named state with fake seams, for the screenshots here
  # and at 144 DPI under Wine and for the idle benchmark, and the checker of
  # their pictures.
  add_executable(vorna_screens_shot ${CMAKE_CURRENT_SOURCE_DIR}/bin/screens/shots/screens_shot.cpp)
  target_link_libraries(vorna_screens_shot PRIVATE vorna_window)
  add_executable(vorna_screens_check ${CMAKE_CURRENT_SOURCE_DIR}/bin/screens/shots/screens_check.cpp)
  target_link_libraries(vorna_screens_check PRIVATE vorna_screens)

  add_test(NAME screens_window_shots
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bin/screens/window_shots.sh
      $<TARGET_FILE:vorna_screens_shot> $<TARGET_FILE:vorna_screens_check>
      ${CMAKE_CURRENT_BINARY_DIR}/screens_window_shots)
  # Its time limit only bounds a hang, as each state's own 300 s does: the
  # states take about 150 s on two quiet cores and past 700 s on two busy
  # ones (a state past 60 s).
  set_tests_properties(screens_window_shots PROPERTIES
    LABELS window
    SKIP_RETURN_CODE 77
    TIMEOUT 3000
    COST 100
    ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1")

  # What a screen reader reads of each state, against the listings kept in
  # listings/ (a second or two: no window).
  add_test(NAME screens_model_listings
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/bin/screens/listings.sh
      $<TARGET_FILE:vorna_screens_shot> ${CMAKE_CURRENT_SOURCE_DIR}/bin/screens/listings
      ${CMAKE_CURRENT_BINARY_DIR}/screens_model_listings)
  set_tests_properties(screens_model_listings PROPERTIES TIMEOUT 600)
else()
  # No window layer in this build (VORNA_BUILD_UI off).
  set_property(TARGET ${VORNA_TEST_TARGET} PROPERTY SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/bin/ui/no_ui/no_ui_test.cpp)
endif()
