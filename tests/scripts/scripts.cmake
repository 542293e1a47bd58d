# The developer scripts: scripts/run against the real programs of this build
# (tests/scripts/run_test.py), in namespaces of their own where the machine
# allows it (it starts the development service on 8085 and a window that
# takes 127.0.0.1:27184), else under the machine-wide lock.
if(TARGET VornaLink.exe AND NOT WIN32)
  set(scripts_runner)
  if(VORNA_TEST_ISOLATED)
    set(scripts_runner ${CMAKE_CURRENT_SOURCE_DIR}/support/isolate.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/private_tmp.sh
      ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} --)
  endif()
  add_test(NAME scripts_run
    COMMAND ${scripts_runner} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_test.py
      ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/scripts_run)
  set_tests_properties(scripts_run PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 COST 100
    ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1")
  if(NOT VORNA_TEST_ISOLATED)
    set_tests_properties(scripts_run PROPERTIES RESOURCE_LOCK vorna_machine)
  endif()
endif()
