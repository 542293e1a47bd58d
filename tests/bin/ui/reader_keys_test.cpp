// The window's keys as screen readers are told them: X11 keysyms and
// Windows virtual keys from GLFW's keys, their modifiers and layout names.
#include "bin/ui/reader_keys.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>

namespace vorna::ui {
namespace {

struct KeyCase {
    const char* what;
    int key;
    int mods;
    const char* name;  // glfwGetKeyName's, for the printable keys
    int keysym;
    int virtual_key;
    const char* text;
};

TEST(ReaderKeys, TheKeysScreenReadersUseAsEachSystemNamesThem) {
    constexpr int NUM = GLFW_MOD_NUM_LOCK;
    const KeyCase cases[] = {
        {"Tab", GLFW_KEY_TAB, 0, "", 0xff09, 0x09, ""},
        {"Shift+Tab", GLFW_KEY_TAB, GLFW_MOD_SHIFT, "", 0xfe20, 0x09, ""},
        {"Enter", GLFW_KEY_ENTER, 0, "", 0xff0d, 0x0d, ""},
        {"Space", GLFW_KEY_SPACE, 0, "", 0x20, 0x20, " "},
        {"Esc", GLFW_KEY_ESCAPE, 0, "", 0xff1b, 0x1b, ""},
        {"Down", GLFW_KEY_DOWN, 0, "", 0xff54, 0x28, ""},
        {"Insert, a reader's key", GLFW_KEY_INSERT, 0, "", 0xff63, 0x2d, ""},
        {"Caps Lock, a reader's key", GLFW_KEY_CAPS_LOCK, 0, "", 0xffe5, 0x14, ""},
        {"keypad 0 without Num Lock: KP_Insert", GLFW_KEY_KP_0, 0, "0", 0xff9e, 0x2d, ""},
        {"keypad 0 with Num Lock", GLFW_KEY_KP_0, NUM, "0", 0xffb0, 0x60, "0"},
        {"keypad 5 without Num Lock: KP_Begin", GLFW_KEY_KP_5, 0, "5", 0xff9d, 0x0c, ""},
        {"keypad point without Num Lock", GLFW_KEY_KP_DECIMAL, 0, ".", 0xff9f, 0x2e, ""},
        {"keypad Enter", GLFW_KEY_KP_ENTER, 0, "", 0xff8d, 0x0d, ""},
        {"F5", GLFW_KEY_F5, 0, "", 0xffc2, 0x74, ""},
        {"a", GLFW_KEY_A, 0, "a", 0x61, 0x41, "a"},
        {"Shift+a", GLFW_KEY_A, GLFW_MOD_SHIFT, "a", 0x41, 0x41, "A"},
        {"a under Caps Lock", GLFW_KEY_A, GLFW_MOD_CAPS_LOCK, "a", 0x41, 0x41, "A"},
        {"a French layout's q key", GLFW_KEY_Q, 0, "a", 0x61, 0x51, "a"},
        {"7", GLFW_KEY_7, 0, "7", 0x37, 0x37, "7"},
        {"a Russian layout's letter", GLFW_KEY_F, 0, "\xD0\xB0", 0x1000430, 0x46, "\xD0\xB0"},
        {"Latin-1: German sharp s", GLFW_KEY_MINUS, 0, "\xC3\x9F", 0xdf, 0xbd, "\xC3\x9F"},
        {"Left Ctrl", GLFW_KEY_LEFT_CONTROL, GLFW_MOD_CONTROL, "", 0xffe3, 0xa2, ""},
        {"unknown", GLFW_KEY_UNKNOWN, 0, "", 0, 0, ""},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(x11_keysym(c.key, c.mods, c.name), c.keysym) << c.what;
        EXPECT_EQ(windows_virtual_key(c.key, c.mods), c.virtual_key) << c.what;
        EXPECT_EQ(typed_text(c.key, c.mods, c.name), c.text) << c.what;
    }
    EXPECT_EQ(reader_modifiers(GLFW_MOD_SHIFT | GLFW_MOD_ALT | GLFW_MOD_NUM_LOCK), 1u | 4u);
    EXPECT_EQ(reader_modifiers(GLFW_MOD_CONTROL | GLFW_MOD_SUPER), 2u | 8u);
}

}  // namespace
}  // namespace vorna::ui
