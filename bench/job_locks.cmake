# The jobs run against the development service in-process.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(${VORNA_BENCH_TARGET} PRIVATE vorna_devservice_lib PkgConfig::HTTPLIB)
target_include_directories(${VORNA_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
# The go-live jobs start the development streamer from the payload.
if(TARGET winroot)
  add_dependencies(${VORNA_BENCH_TARGET} winroot)
endif()
