# Third-party dependencies, all from the distribution's packages.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

add_library(vorna_deps_platform INTERFACE)
add_library(vorna_deps_core INTERFACE)
target_link_libraries(vorna_deps_platform INTERFACE Threads::Threads)

if(WIN32)
  # Header-only JSON library, taken from the host's include folder without
  # putting the whole host include tree on the cross compiler's path.
  set(VORNA_XINCLUDE "${CMAKE_BINARY_DIR}/xinclude")
  file(MAKE_DIRECTORY "${VORNA_XINCLUDE}")
  if(NOT EXISTS "${VORNA_XINCLUDE}/nlohmann")
    file(CREATE_LINK /usr/include/nlohmann "${VORNA_XINCLUDE}/nlohmann" SYMBOLIC)
  endif()
  target_include_directories(vorna_deps_core SYSTEM INTERFACE "${VORNA_XINCLUDE}")
  target_include_directories(vorna_deps_platform SYSTEM INTERFACE "${VORNA_XINCLUDE}")
  target_link_libraries(vorna_deps_platform INTERFACE
    crypt32 bcrypt winhttp shell32 user32 ole32 ws2_32 iphlpapi)
else()
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  target_link_libraries(vorna_deps_platform INTERFACE OpenSSL::Crypto CURL::libcurl nlohmann_json::nlohmann_json)
  target_link_libraries(vorna_deps_core INTERFACE nlohmann_json::nlohmann_json)
endif()

# Image decoding for the window layer (PNG, JPEG, GIF through stb_image;
# WebP through libwebp). The cross build fills this in from its own builds of
# the distribution's sources; until then it has stb only and no WebP
# (VORNA_NO_WEBP).
add_library(vorna_deps_image INTERFACE)
if(WIN32)
  set(VORNA_XSTB "${CMAKE_BINARY_DIR}/xinclude-stb")
  file(MAKE_DIRECTORY "${VORNA_XSTB}")
  if(NOT EXISTS "${VORNA_XSTB}/stb")
    file(CREATE_LINK /usr/include/stb "${VORNA_XSTB}/stb" SYMBOLIC)
  endif()
  target_include_directories(vorna_deps_image SYSTEM INTERFACE "${VORNA_XSTB}/stb")
  target_compile_definitions(vorna_deps_image INTERFACE VORNA_NO_WEBP)
else()
  pkg_check_modules(VORNA_STB_IMG REQUIRED IMPORTED_TARGET stb)
  pkg_check_modules(VORNA_WEBP REQUIRED IMPORTED_TARGET libwebp)
  target_link_libraries(vorna_deps_image INTERFACE PkgConfig::VORNA_STB_IMG PkgConfig::VORNA_WEBP)
endif()
