// The layout log of the screens.
#include "bin/screens/context.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "bin/ui/keyboard.h"
#include "platform/utf8.h"

namespace vorna::screens {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text holds word (lower case), whatever the letter case of text.
bool holds_word(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char a, char b) { return lower(a) == b; }) != text.end();
}

}  // namespace

bool urgent_text(std::string_view text) {
    static constexpr std::array<std::string_view, 6> WORDS = {"fail", "could not", "cannot", "did not", "error",
                                                              "unreachable"};
    return std::any_of(WORDS.begin(), WORDS.end(), [&](std::string_view w) { return holds_word(text, w); });
}

std::optional<Box> shown_part(const Box& box, const Box& clip) {
    const Box in{std::max(box.x0, clip.x0), std::max(box.y0, clip.y0), std::min(box.x1, clip.x1),
                 std::min(box.y1, clip.y1)};
    const bool has_area = box.width() > 0.0f && box.height() > 0.0f;
    if (has_area ? in.width() <= 0.0f || in.height() <= 0.0f : in.width() < 0.0f || in.height() < 0.0f) {
        return std::nullopt;
    }
    return in;
}

Box LayoutLog::at(std::string_view name) const {
    const auto it = items_.find(name);
    return it == items_.end() ? Box{} : it->second.box;
}

std::optional<Box> LayoutLog::shown(std::string_view name) const {
    const auto it = items_.find(name);
    return it == items_.end() ? std::nullopt : it->second.shown;
}

Result<void> LayoutLog::write(const std::filesystem::path& path, float scale) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [name, item] : items_) {
        if (!item.shown) continue;
        const Box& b = *item.shown;
        out << name << ' ' << b.x0 * scale << ' ' << b.y0 * scale << ' ' << b.x1 * scale << ' ' << b.y1 * scale
            << (item.clipped() ? " clipped\n" : "\n");
    }
    out.flush();
    if (!out) return make_error("write " + path_utf8(path) + ": the layout could not be written");
    return {};
}

void ScreenContext::record(std::string_view name, const Box& box) const {
    if (layout == nullptr) return;
    // The current window's clip is what the toolkit hit-tests an item
    // against: a region's visible part, within its parents'.
    const ImGuiWindow* window = ImGui::GetCurrentContext() != nullptr ? ImGui::GetCurrentWindowRead() : nullptr;
    if (window == nullptr) {
        layout->add(name, box);
        return;
    }
    const ImRect& clip = window->ClipRect;
    const Box view{clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y};
    layout->add(name, box, view);
    // The control with the keyboard's focus ring is listed once more.
    const ImRect& last = ImGui::GetCurrentContext()->LastItemData.Rect;
    if (ui::last_item_shows_focus() && LayoutLog::to_box(ui::Rect{last.Min, last.Max}) == box) {
        layout->add("focus." + std::string(name), box, view);
    }
}

}  // namespace vorna::screens
