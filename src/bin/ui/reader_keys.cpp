// GLFW's keys as X11 keysyms and Windows virtual keys. Only GLFW's key
// constants are used here.
#include "bin/ui/reader_keys.h"

#include <GLFW/glfw3.h>

#include <cstdint>
#include <iterator>
#include <optional>

#include "platform/utf8.h"

namespace vorna::ui {
namespace {

bool shifted(int mods) { return (mods & GLFW_MOD_SHIFT) != 0; }
bool num_lock(int mods) { return (mods & GLFW_MOD_NUM_LOCK) != 0; }

struct KeyCode {
    int key;
    int code;
};

// Keys whose keysym does not follow from a character they type.
constexpr KeyCode X11_KEYS[] = {
    {GLFW_KEY_SPACE, 0x0020},         {GLFW_KEY_ESCAPE, 0xff1b},       {GLFW_KEY_ENTER, 0xff0d},
    {GLFW_KEY_TAB, 0xff09},           {GLFW_KEY_BACKSPACE, 0xff08},    {GLFW_KEY_INSERT, 0xff63},
    {GLFW_KEY_DELETE, 0xffff},        {GLFW_KEY_RIGHT, 0xff53},        {GLFW_KEY_LEFT, 0xff51},
    {GLFW_KEY_DOWN, 0xff54},          {GLFW_KEY_UP, 0xff52},           {GLFW_KEY_PAGE_UP, 0xff55},
    {GLFW_KEY_PAGE_DOWN, 0xff56},     {GLFW_KEY_HOME, 0xff50},         {GLFW_KEY_END, 0xff57},
    {GLFW_KEY_CAPS_LOCK, 0xffe5},     {GLFW_KEY_SCROLL_LOCK, 0xff14},  {GLFW_KEY_NUM_LOCK, 0xff7f},
    {GLFW_KEY_PRINT_SCREEN, 0xff61},  {GLFW_KEY_PAUSE, 0xff13},        {GLFW_KEY_KP_DIVIDE, 0xffaf},
    {GLFW_KEY_KP_MULTIPLY, 0xffaa},   {GLFW_KEY_KP_SUBTRACT, 0xffad},  {GLFW_KEY_KP_ADD, 0xffab},
    {GLFW_KEY_KP_ENTER, 0xff8d},      {GLFW_KEY_KP_EQUAL, 0xffbd},     {GLFW_KEY_LEFT_SHIFT, 0xffe1},
    {GLFW_KEY_LEFT_CONTROL, 0xffe3},  {GLFW_KEY_LEFT_ALT, 0xffe9},     {GLFW_KEY_LEFT_SUPER, 0xffeb},
    {GLFW_KEY_RIGHT_SHIFT, 0xffe2},   {GLFW_KEY_RIGHT_CONTROL, 0xffe4}, {GLFW_KEY_RIGHT_ALT, 0xffea},
    {GLFW_KEY_RIGHT_SUPER, 0xffec},   {GLFW_KEY_MENU, 0xff67},
};

// The keypad's digits and point without Num Lock: KP_Insert, KP_End, …
constexpr int X11_KEYPAD_MOVES[] = {0xff9e, 0xff9c, 0xff99, 0xff9b, 0xff96, 0xff9d, 0xff98, 0xff95, 0xff97, 0xff9a};
constexpr int X11_KP_DELETE = 0xff9f;
constexpr int X11_KP_DECIMAL = 0xffae;
constexpr int X11_KP_0 = 0xffb0;
constexpr int X11_F1 = 0xffbe;
constexpr int X11_ISO_LEFT_TAB = 0xfe20;

constexpr KeyCode WINDOWS_KEYS[] = {
    {GLFW_KEY_SPACE, 0x20},        {GLFW_KEY_APOSTROPHE, 0xde},    {GLFW_KEY_COMMA, 0xbc},
    {GLFW_KEY_MINUS, 0xbd},        {GLFW_KEY_PERIOD, 0xbe},        {GLFW_KEY_SLASH, 0xbf},
    {GLFW_KEY_SEMICOLON, 0xba},    {GLFW_KEY_EQUAL, 0xbb},         {GLFW_KEY_LEFT_BRACKET, 0xdb},
    {GLFW_KEY_BACKSLASH, 0xdc},    {GLFW_KEY_RIGHT_BRACKET, 0xdd}, {GLFW_KEY_GRAVE_ACCENT, 0xc0},
    {GLFW_KEY_WORLD_2, 0xe2},      {GLFW_KEY_ESCAPE, 0x1b},        {GLFW_KEY_ENTER, 0x0d},
    {GLFW_KEY_TAB, 0x09},          {GLFW_KEY_BACKSPACE, 0x08},     {GLFW_KEY_INSERT, 0x2d},
    {GLFW_KEY_DELETE, 0x2e},       {GLFW_KEY_RIGHT, 0x27},         {GLFW_KEY_LEFT, 0x25},
    {GLFW_KEY_DOWN, 0x28},         {GLFW_KEY_UP, 0x26},            {GLFW_KEY_PAGE_UP, 0x21},
    {GLFW_KEY_PAGE_DOWN, 0x22},    {GLFW_KEY_HOME, 0x24},          {GLFW_KEY_END, 0x23},
    {GLFW_KEY_CAPS_LOCK, 0x14},    {GLFW_KEY_SCROLL_LOCK, 0x91},   {GLFW_KEY_NUM_LOCK, 0x90},
    {GLFW_KEY_PRINT_SCREEN, 0x2c}, {GLFW_KEY_PAUSE, 0x13},         {GLFW_KEY_KP_DIVIDE, 0x6f},
    {GLFW_KEY_KP_MULTIPLY, 0x6a},  {GLFW_KEY_KP_SUBTRACT, 0x6d},   {GLFW_KEY_KP_ADD, 0x6b},
    {GLFW_KEY_KP_ENTER, 0x0d},     {GLFW_KEY_LEFT_SHIFT, 0xa0},    {GLFW_KEY_LEFT_CONTROL, 0xa2},
    {GLFW_KEY_LEFT_ALT, 0xa4},     {GLFW_KEY_LEFT_SUPER, 0x5b},    {GLFW_KEY_RIGHT_SHIFT, 0xa1},
    {GLFW_KEY_RIGHT_CONTROL, 0xa3}, {GLFW_KEY_RIGHT_ALT, 0xa5},    {GLFW_KEY_RIGHT_SUPER, 0x5c},
    {GLFW_KEY_MENU, 0x5d},
};

// VK_INSERT, VK_END, VK_DOWN, VK_NEXT, VK_LEFT, VK_CLEAR, VK_RIGHT, VK_HOME,
// VK_UP, VK_PRIOR: the keypad's digits without Num Lock.
constexpr int WINDOWS_KEYPAD_MOVES[] = {0x2d, 0x23, 0x28, 0x22, 0x25, 0x0c, 0x27, 0x24, 0x26, 0x21};

int code_of(const KeyCode* first, const KeyCode* last, int key) {
    for (const KeyCode* k = first; k != last; ++k) {
        if (k->key == key) return k->code;
    }
    return 0;
}

// The one character of a text, or none.
std::optional<char32_t> only_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char32_t c = first_code_point(text);
    std::string again;
    append_utf8(again, c);
    if (again != text) return std::nullopt;
    return c;
}

}  // namespace

int x11_keysym(int key, int mods, std::string_view name) {
    if (key == GLFW_KEY_TAB && shifted(mods)) return X11_ISO_LEFT_TAB;
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) {
        const int digit = key - GLFW_KEY_KP_0;
        return num_lock(mods) ? X11_KP_0 + digit : X11_KEYPAD_MOVES[digit];
    }
    if (key == GLFW_KEY_KP_DECIMAL) return num_lock(mods) ? X11_KP_DECIMAL : X11_KP_DELETE;
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) return X11_F1 + (key - GLFW_KEY_F1);
    if (const int code = code_of(std::begin(X11_KEYS), std::end(X11_KEYS), key)) return code;
    // A printable key: the keysym of its character, Latin-1 as it is, the
    // rest of Unicode with the bit keysyms give it.
    const std::string typed = typed_text(key, mods, name);
    const auto c = only_char(typed);
    if (!c) return 0;
    if (*c >= 0x20 && *c <= 0x7e) return static_cast<int>(*c);
    if (*c >= 0xa0 && *c <= 0xff) return static_cast<int>(*c);
    return static_cast<int>(0x01000000u | static_cast<std::uint32_t>(*c));
}

int windows_virtual_key(int key, int mods) {
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return 0x30 + (key - GLFW_KEY_0);
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return 0x41 + (key - GLFW_KEY_A);
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) {
        const int digit = key - GLFW_KEY_KP_0;
        return num_lock(mods) ? 0x60 + digit : WINDOWS_KEYPAD_MOVES[digit];
    }
    if (key == GLFW_KEY_KP_DECIMAL) return num_lock(mods) ? 0x6e : 0x2e;
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F24) return 0x70 + (key - GLFW_KEY_F1);
    return code_of(std::begin(WINDOWS_KEYS), std::end(WINDOWS_KEYS), key);
}

std::string typed_text(int key, int mods, std::string_view name) {
    if (key == GLFW_KEY_SPACE) return " ";
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) {
        return num_lock(mods) ? std::string(1, static_cast<char>('0' + (key - GLFW_KEY_KP_0))) : std::string();
    }
    if (key == GLFW_KEY_KP_DECIMAL && !num_lock(mods)) return {};
    const auto c = only_char(name);
    if (!c) return {};
    std::string text(name);
    // The layout's name is the unshifted character; Shift (or Caps Lock)
    // makes a letter a capital.
    const bool capital = shifted(mods) != ((mods & GLFW_MOD_CAPS_LOCK) != 0);
    if (capital && text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

unsigned reader_modifiers(int mods) {
    unsigned out = 0;
    if ((mods & GLFW_MOD_SHIFT) != 0) out |= 1u;
    if ((mods & GLFW_MOD_CONTROL) != 0) out |= 2u;
    if ((mods & GLFW_MOD_ALT) != 0) out |= 4u;
    if ((mods & GLFW_MOD_SUPER) != 0) out |= 8u;
    return out;
}

}  // namespace vorna::ui
