// The native window and key codes; may include the window system's headers
// and nothing of the program's besides reader_keys.h.
#include "bin/ui/native_window.h"

#if defined(_WIN32)
#define GLFW_EXPOSE_NATIVE_WIN32
#else
#define GLFW_EXPOSE_NATIVE_X11
#endif
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "bin/ui/reader_keys.h"

namespace vorna::ui {

std::uintptr_t native_window_handle(GLFWwindow* window) {
#if defined(_WIN32)
    return reinterpret_cast<std::uintptr_t>(glfwGetWin32Window(window));
#else
    return static_cast<std::uintptr_t>(glfwGetX11Window(window));
#endif
}

int system_key_code(int key, int mods, std::string_view name) {
#if defined(_WIN32)
    (void)name;
    return windows_virtual_key(key, mods);
#else
    return x11_keysym(key, mods, name);
#endif
}

}  // namespace vorna::ui
