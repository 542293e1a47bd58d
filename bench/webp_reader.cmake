# The many-chunk WebP files come from the decoder tests' fixtures.
target_sources(${VORNA_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/image/avatar_fixtures.cpp)
target_include_directories(${VORNA_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/image)
find_package(ZLIB REQUIRED)
target_link_libraries(${VORNA_BENCH_TARGET} PRIVATE ZLIB::ZLIB)
