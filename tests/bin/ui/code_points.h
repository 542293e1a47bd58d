// The characters of a UTF-8 text, for the tests that check which glyphs a
// font holds.
#pragma once

#include <imgui.h>

#include <string_view>
#include <vector>

namespace vorna::test {

// Every character above the blank, in order.
inline std::vector<ImWchar> code_points(std::string_view text) {
    std::vector<ImWchar> out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        p += n;
        if (c > ' ') out.push_back(static_cast<ImWchar>(c));
    }
    return out;
}

}  // namespace vorna::test
