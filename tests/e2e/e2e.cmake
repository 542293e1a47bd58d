# End-to-end runs of the real VornaLink.exe under Xvfb against the
# development service, with real pointer and key input (tests/e2e/e2e.py),
# one CTest test per scenario, label "e2e". Each runs with its own X server and, where
# the machine allows it, in namespaces of its own; elsewhere they take the
# machine-wide lock, as they kill by image name and bind fixed ports.
if(TARGET VornaLink.exe AND NOT WIN32)
  set(VORNA_E2E_SCENARIOS
    first_run second_instance sign_in sign_in_without_browser main_road keyboard streamer_dies service_restart update
    unlink uninstall window_close stop_signal minimised)
  set(e2e_runner)
  if(VORNA_TEST_ISOLATED)
    set(e2e_runner ${CMAKE_CURRENT_SOURCE_DIR}/support/isolate.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/private_tmp.sh
      ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} --)
  endif()
  foreach(scenario IN LISTS VORNA_E2E_SCENARIOS)
    add_test(NAME e2e_${scenario}
      COMMAND ${e2e_runner} xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset"
        /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e.py ${scenario}
        --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --out ${CMAKE_CURRENT_BINARY_DIR}/e2e)
    # COST: a parallel run starts the scenarios first, the longest (the
    # streamer's 90 s rule) before all, instead of last, as listed.
    set(cost 100)
    if(scenario STREQUAL "streamer_dies")
      set(cost 1000)
    endif()
    set_tests_properties(e2e_${scenario} PROPERTIES
      LABELS e2e
      SKIP_RETURN_CODE 77
      TIMEOUT 600
      COST ${cost}
      ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1")
    if(NOT VORNA_TEST_ISOLATED)
      set_tests_properties(e2e_${scenario} PROPERTIES RESOURCE_LOCK vorna_machine)
    endif()
  endforeach()
endif()
