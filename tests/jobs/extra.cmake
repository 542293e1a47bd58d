# The startup shortcut job logs its failures: suites that switch the log on
# share the log file beside the test programs.
list(APPEND VORNA_TEST_LOCKS gui_log)
# The job bodies' pure rules build everywhere. The suites that run the jobs
# against a loopback peer (the development service in-process, scripted
# cpp-httplib peers, the real development streamer, headless chromium) need
# cpp-httplib, which the distribution ships only as a Linux library: the
# cross build leaves loopback/ out.
if(NOT WIN32)
  file(GLOB VORNA_JOBS_LOOPBACK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/jobs/loopback/*.cpp)
  target_sources(${VORNA_TEST_TARGET} PRIVATE ${VORNA_JOBS_LOOPBACK_SOURCES})
  target_include_directories(${VORNA_TEST_TARGET} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/jobs ${CMAKE_SOURCE_DIR}/tools)
  # The avatar job's tests serve the decoder tests' image fixtures, whose
  # PNGs are made with zlib.
  target_sources(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/image/avatar_fixtures.cpp)
  target_include_directories(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/image)
  find_package(ZLIB REQUIRED)
  target_link_libraries(${VORNA_TEST_TARGET} PRIVATE ZLIB::ZLIB)
  target_link_libraries(${VORNA_TEST_TARGET} PRIVATE vorna_devservice_lib)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(${VORNA_TEST_TARGET} PRIVATE PkgConfig::HTTPLIB)
  # The go-live job starts the real development streamer from the payload
  # and the taskkill stand-in ends it.
  if(TARGET winroot)
    add_dependencies(${VORNA_TEST_TARGET} winroot)
  endif()
  # The browser test drives chromium with this script.
  target_compile_definitions(${VORNA_TEST_TARGET} PRIVATE
    VORNA_CONFIRM_PAIRING_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/jobs/loopback/confirm_pairing.py")
  # Starts and kills processes under the streamer's image names.
  list(APPEND VORNA_TEST_LOCKS agent_images)
endif()
# The invite minutes turn a reply's double into a 64-bit integer: the jobs'
# test program carries its own copy of that unit built with the check that
# ends the program on a conversion out of range (its symbols take the place
# of the library's copy).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32)
  set(VORNA_UBSAN_FLAGS -fsanitize=float-cast-overflow,signed-integer-overflow -fno-sanitize-recover=all)
  target_sources(${VORNA_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/src/jobs/invites.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/jobs/invites.cpp
    PROPERTIES COMPILE_OPTIONS "${VORNA_UBSAN_FLAGS}")
  target_link_options(${VORNA_TEST_TARGET} PRIVATE -fsanitize=float-cast-overflow,signed-integer-overflow)
endif()
