# The ATK adapter read over AT-SPI2 as a screen reader reads it: a synthetic
# screen published from a frame thread (vorna_atk_tree) and Debian's pyatspi
# (atk_client.py, Debian's /usr/bin/python3) on a private session bus under
# Xvfb; the bus's registry and the accessibility bus are D-Bus activated
# from at-spi2-core. Linux only.
if(TARGET vorna_accessibility AND NOT WIN32)
  add_executable(vorna_atk_tree ${CMAKE_CURRENT_LIST_DIR}/atk_tree.cpp)
  target_link_libraries(vorna_atk_tree PRIVATE vorna_accessibility)
  add_test(NAME atk_tree
    COMMAND xvfb-run -a dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/atk_client.py
      $<TARGET_FILE:vorna_atk_tree>)
  # The time-out bounds a hang only.
  set_tests_properties(atk_tree PROPERTIES LABELS a11y TIMEOUT 300)

  # The tree's bookkeeping alone, without a bus.
  add_executable(test_platform_atk ${CMAKE_CURRENT_LIST_DIR}/tree_test.cpp)
  target_link_libraries(test_platform_atk PRIVATE vorna_accessibility vorna_deps_a11y GTest::gmock_main)
  gtest_discover_tests(test_platform_atk DISCOVERY_TIMEOUT 600 PROPERTIES LABELS a11y)
endif()
