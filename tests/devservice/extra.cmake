# The suite runs the development service in-process.
target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_devservice_lib)
# scripts/run waits for the service with scripts/wait-for-service.
if(NOT WIN32)
  add_test(NAME devservice_wait_for_service
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/devservice/wait_for_service_test.py
      ${CMAKE_SOURCE_DIR}/scripts/wait-for-service)
endif()
