# The same avatar through stb_image, and the bomb files of the decoder tests.
target_sources(${VORNA_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/image/avatar_fixtures.cpp)
target_include_directories(${VORNA_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/image)
find_package(ZLIB REQUIRED)
target_link_libraries(${VORNA_BENCH_TARGET} PRIVATE PkgConfig::VORNA_STB_IMG ZLIB::ZLIB)
