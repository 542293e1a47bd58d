// The window's keys as the system's screen readers name them: the key
// events the toolkit hands the accessibility adapter (platform/
// accessibility.h) before the window sees them carry the X11 keysym on
// POSIX and the virtual-key code on Windows, made here from GLFW's key.
//
// Pure functions of GLFW's key, its modifier bits (with the lock keys' bits,
// GLFW_LOCK_KEY_MODS) and the name GLFW gives a printable key for the
// keyboard's layout (glfwGetKeyName; empty for the others).
#pragma once

#include <string>
#include <string_view>

namespace vorna::ui {

// The keysym an X11 client gets for the key: the function and keypad keys
// from a table (the keypad as Num Lock has it, Shift+Tab as
// ISO_Left_Tab), a printable key from the character it types; 0 for a key
// without one.
int x11_keysym(int key, int mods, std::string_view name);

// The Windows virtual-key code of the key; 0 for a key without one.
int windows_virtual_key(int key, int mods);

// The character the key types (Shift giving the capital of a letter), or
// empty.
std::string typed_text(int key, int mods, std::string_view name);

// Shift, Ctrl, Alt and Super as bits 0 to 3.
unsigned reader_modifiers(int mods);

}  // namespace vorna::ui
