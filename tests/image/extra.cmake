# The avatar decoder tests build their PNG fixtures with zlib (on Windows the
# MinGW-w64 zlib that libpng links).
if(NOT WIN32)
  find_package(ZLIB REQUIRED)
  target_link_libraries(${VORNA_TEST_TARGET} PRIVATE ZLIB::ZLIB)
endif()
# The memory probe: decodes one file in a process of its own and prints how
# much its peak memory grew; the decoder tests run it as a child. It links
# vorna_image alone, as the avatar job's decode path needs nothing above the
# platform layer.
add_executable(avatar_memory_probe ${CMAKE_CURRENT_SOURCE_DIR}/image/probe/avatar_memory_probe.cpp)
target_link_libraries(avatar_memory_probe PRIVATE vorna_image)
add_dependencies(${VORNA_TEST_TARGET} avatar_memory_probe)
