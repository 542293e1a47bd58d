# GoogleTest for the cross build, compiled from the distribution's sources
# into the build folder, and a runner that starts each test program under Wine.
set(VORNA_GTEST_SRC /usr/src/googletest)
if(NOT EXISTS ${VORNA_GTEST_SRC}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${VORNA_GTEST_SRC} (package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${VORNA_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(t gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

set(VORNA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
function(vorna_add_wine_test target)
  add_test(NAME ${target} COMMAND wine $<TARGET_FILE:${target}> --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${VORNA_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;VORNA_TEST=1"
    TIMEOUT 1200)
endfunction()
