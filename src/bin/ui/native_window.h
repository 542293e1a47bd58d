// What the window system itself calls the window and its keys, for the
// screen readers' adapter: the HWND and the virtual-key code on Windows, the
// X11 window and the keysym on POSIX. The one file of the toolkit that
// includes the window system's headers (through GLFW's native access), kept
// out of the unity build's batches so that their macros stay in it.
#pragma once

#include <cstdint>
#include <string_view>

struct GLFWwindow;

namespace vorna::ui {

// The native window (0 when the window system has none for it).
std::uintptr_t native_window_handle(GLFWwindow* window);

// The key as this system names it (reader_keys.h): windows_virtual_key on
// Windows, x11_keysym elsewhere.
int system_key_code(int key, int mods, std::string_view name);

}  // namespace vorna::ui
