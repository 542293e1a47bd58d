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
    crypt32 bcrypt winhttp shell32 user32 ole32 ws2_32 iphlpapi psapi)
else()
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  # libcurl's headers only: the HTTP client opens the library at its first
  # use (dlopen), so its many dependencies do not load with the program.
  target_include_directories(vorna_deps_platform SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})
  target_link_libraries(vorna_deps_platform INTERFACE OpenSSL::Crypto ${CMAKE_DL_LIBS} nlohmann_json::nlohmann_json)
  target_link_libraries(vorna_deps_core INTERFACE nlohmann_json::nlohmann_json)
endif()

# The Windows builds of Dear ImGui, GLFW, the avatar decoders (libpng,
# libjpeg-turbo, giflib, libwebp) and cpp-httplib, made from the
# distribution's source packages by scripts/setup-win-sources into the build
# tree; zlib is the distribution's MinGW-w64 build. stb stays header-only on
# both platforms.
if(WIN32)
  set(VORNA_WIN_THIRD_PARTY "${CMAKE_BINARY_DIR}/third_party" CACHE PATH
    "Folder of the Windows builds of the source packages (scripts/setup-win-sources)")
  set(VORNA_WIN_PREFIX "${VORNA_WIN_THIRD_PARTY}/prefix")
  foreach(lib imgui glfw3 webp png16 jpeg gif)
    if(NOT EXISTS "${VORNA_WIN_PREFIX}/lib/lib${lib}.a")
      message(FATAL_ERROR "${VORNA_WIN_PREFIX}/lib/lib${lib}.a is missing: run scripts/setup-win-sources ${CMAKE_BINARY_DIR}")
    endif()
  endforeach()
  if(NOT EXISTS "${VORNA_WIN_PREFIX}/include/httplib/httplib.h" OR NOT EXISTS "${VORNA_WIN_PREFIX}/lib/libhttplib.a")
    message(FATAL_ERROR "cpp-httplib is missing from ${VORNA_WIN_PREFIX}: run scripts/setup-win-sources ${CMAKE_BINARY_DIR}")
  endif()

  # The stb headers through a narrow folder (as <stb/...> and as <stb_...>),
  # and their implementations compiled once, as the distribution's libstb
  # holds them on Linux. Paths given to stb as narrow texts are UTF-8.
  set(VORNA_XSTB "${CMAKE_BINARY_DIR}/xinclude-stb")
  file(MAKE_DIRECTORY "${VORNA_XSTB}")
  if(NOT EXISTS "${VORNA_XSTB}/stb")
    file(CREATE_LINK /usr/include/stb "${VORNA_XSTB}/stb" SYMBOLIC)
  endif()
  add_library(vorna_stb STATIC ${CMAKE_CURRENT_LIST_DIR}/stb_impl.c)
  target_include_directories(vorna_stb SYSTEM PUBLIC "${VORNA_XSTB}" "${VORNA_XSTB}/stb")
  target_compile_definitions(vorna_stb PRIVATE STBI_WINDOWS_UTF8 STBIW_WINDOWS_UTF8)
  target_compile_options(vorna_stb PRIVATE -w)

  add_library(vorna_win_glfw STATIC IMPORTED)
  set_target_properties(vorna_win_glfw PROPERTIES
    IMPORTED_LOCATION "${VORNA_WIN_PREFIX}/lib/libglfw3.a"
    INTERFACE_INCLUDE_DIRECTORIES "${VORNA_WIN_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "gdi32")
  # Built with Debian's own Makefile and stb defines: the rectangle packer
  # and TrueType reader come from vorna_stb.
  add_library(vorna_win_imgui STATIC IMPORTED)
  set_target_properties(vorna_win_imgui PROPERTIES
    IMPORTED_LOCATION "${VORNA_WIN_PREFIX}/lib/libimgui.a"
    INTERFACE_INCLUDE_DIRECTORIES "${VORNA_WIN_PREFIX}/include/imgui"
    INTERFACE_LINK_LIBRARIES "vorna_win_glfw;vorna_stb;opengl32")
  if(NOT EXISTS /usr/x86_64-w64-mingw32/lib/libz.a)
    message(FATAL_ERROR "zlib for MinGW-w64 is missing: install libz-mingw-w64-dev (scripts/setup-deps)")
  endif()
  add_library(vorna_win_zlib STATIC IMPORTED)
  set_target_properties(vorna_win_zlib PROPERTIES
    IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)
  foreach(lib webp png16 jpeg gif)
    add_library(vorna_win_${lib} STATIC IMPORTED)
    set_target_properties(vorna_win_${lib} PROPERTIES
      IMPORTED_LOCATION "${VORNA_WIN_PREFIX}/lib/lib${lib}.a"
      INTERFACE_INCLUDE_DIRECTORIES "${VORNA_WIN_PREFIX}/include")
  endforeach()
  set_target_properties(vorna_win_png16 PROPERTIES INTERFACE_LINK_LIBRARIES vorna_win_zlib)
endif()

# The image decoders, for vorna_image (src/image/): for images from outside
# (avatars) libpng, libjpeg-turbo, giflib and libwebp, which the avatar job
# runs on its own thread; for the images the program carries itself (its
# logo and window icon) stb_image.
add_library(vorna_deps_image INTERFACE)
if(WIN32)
  target_link_libraries(vorna_deps_image INTERFACE vorna_win_png16 vorna_win_jpeg vorna_win_gif vorna_win_webp
    vorna_stb)
else()
  pkg_check_modules(VORNA_PNG REQUIRED IMPORTED_TARGET libpng)
  pkg_check_modules(VORNA_JPEG REQUIRED IMPORTED_TARGET libjpeg)
  pkg_check_modules(VORNA_GIF REQUIRED IMPORTED_TARGET libgif)
  pkg_check_modules(VORNA_WEBP REQUIRED IMPORTED_TARGET libwebp)
  pkg_check_modules(VORNA_STB_IMG REQUIRED IMPORTED_TARGET stb)
  target_link_libraries(vorna_deps_image INTERFACE PkgConfig::VORNA_PNG PkgConfig::VORNA_JPEG PkgConfig::VORNA_GIF
    PkgConfig::VORNA_WEBP PkgConfig::VORNA_STB_IMG)
endif()

# The window toolkit: Dear ImGui 1.86 with its GLFW and OpenGL 3 backends,
# GLFW 3.3, OpenGL and stb (fonts, images, PNG screenshots).
if(VORNA_BUILD_UI)
  add_library(vorna_deps_gui INTERFACE)
  if(WIN32)
    target_link_libraries(vorna_deps_gui INTERFACE vorna_win_imgui vorna_win_glfw vorna_stb opengl32 gdi32)
  else()
    pkg_check_modules(VORNA_IMGUI REQUIRED IMPORTED_TARGET imgui)
    pkg_check_modules(VORNA_GLFW REQUIRED IMPORTED_TARGET glfw3>=3.3)
    set(OpenGL_GL_PREFERENCE GLVND)
    find_package(OpenGL REQUIRED)
    target_link_libraries(vorna_deps_gui INTERFACE PkgConfig::VORNA_IMGUI PkgConfig::VORNA_GLFW
      PkgConfig::VORNA_STB_IMG OpenGL::GL)
  endif()
endif()

# Screen readers: ATK and its bridge to AT-SPI2 on POSIX; on Windows COM
# (uiautomationcore.dll itself is loaded at run time).
if(VORNA_BUILD_UI)
  add_library(vorna_deps_a11y INTERFACE)
  if(WIN32)
    target_link_libraries(vorna_deps_a11y INTERFACE ole32 oleaut32 uuid)
  else()
    pkg_check_modules(VORNA_ATK REQUIRED IMPORTED_TARGET atk atk-bridge-2.0)
    target_link_libraries(vorna_deps_a11y INTERFACE PkgConfig::VORNA_ATK)
  endif()
endif()

# cpp-httplib for the loopback peers of the tests and the development
# service. Debian's Linux package is a compiled library whose pkg-config
# cflags carry the defines it was built with; the Windows build's is made
# the same way from the source package (no TLS, zlib or brotli).
add_library(vorna_deps_httplib INTERFACE)
if(WIN32)
  target_include_directories(vorna_deps_httplib SYSTEM INTERFACE "${VORNA_WIN_PREFIX}/include/httplib")
  target_link_libraries(vorna_deps_httplib INTERFACE "${VORNA_WIN_PREFIX}/lib/libhttplib.a" ws2_32)
  # Wine's WinHTTP keeps its pooled connections open after the client is
  # gone, and a stopping server waits out each idle keep-alive connection
  # (5 s): the peers close every connection after its response. The library
  # is compiled with the same define (scripts/setup-win-sources).
  target_compile_definitions(vorna_deps_httplib INTERFACE CPPHTTPLIB_KEEPALIVE_MAX_COUNT=1)
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(vorna_deps_httplib INTERFACE PkgConfig::HTTPLIB)
endif()
