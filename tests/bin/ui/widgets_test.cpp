// The program's widgets in a Dear ImGui context without a renderer: layout
// sizes, click rules and the drawn geometry.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bin/ui/headless.h"
#include "bin/ui/widgets.h"

namespace vorna::ui {
namespace {

// Runs body in a child region of the given width at (20, 20) and returns the
// rectangle of the last item body added.
Rect item_in_region(HeadlessUi& ui, float width, const std::function<void()>& body) {
    Rect item;
    ui.frame([&](Frame&, const Rect&) {
        child_region("region", Rect{ImVec2(20, 20), ImVec2(20 + width, 520)}, [&] {
            body();
            item = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        });
    });
    return item;
}

// Every vertex of the frame's draw data: position and colour.
struct Vertex {
    float x, y;
    ImU32 col;
    bool operator==(const Vertex&) const = default;
};
std::vector<Vertex> drawn_vertices() {
    std::vector<Vertex> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) out.push_back({v.pos.x, v.pos.y, v.col});
    }
    return out;
}

// The centre of the vertices drawn in the opaque colour c.
ImVec2 centroid_of(Color c) {
    const ImU32 rgb_only = to_u32(c) & 0x00FFFFFFu;
    float sx = 0, sy = 0;
    int n = 0;
    for (const Vertex& v : drawn_vertices()) {
        if ((v.col & 0x00FFFFFFu) != rgb_only) continue;
        sx += v.x;
        sy += v.y;
        ++n;
    }
    return n == 0 ? ImVec2(-1, -1) : ImVec2(sx / static_cast<float>(n), sy / static_cast<float>(n));
}

struct WidthCase {
    float region;
    float row;
};

class ToggleRowWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ToggleRowWidth, ClampsRegionWidthAndIs48High) {
    HeadlessUi ui;
    const Rect r = item_in_region(ui, GetParam().region, [] { toggle_row("Row", "", true, true); });
    EXPECT_FLOAT_EQ(r.width(), GetParam().row);
    EXPECT_FLOAT_EQ(r.height(), 48.0f);
    EXPECT_FLOAT_EQ(r.min.x, 20.0f);  // overflowing rows still start at the region's left edge
}

INSTANTIATE_TEST_SUITE_P(Regions, ToggleRowWidth,
                         ::testing::Values(WidthCase{150, 200}, WidthCase{200, 200}, WidthCase{280, 280},
                                           WidthCase{360, 360}, WidthCase{500, 360}));

TEST(ToggleRow, KnobAndTrackSitWhereTheRowSaysForBothStates) {
    for (bool on : {true, false}) {
        HeadlessUi ui;
        const Rect r = item_in_region(ui, 300, [&] { toggle_row("Switch", "", on, true); });
        const ImVec2 knob = centroid_of(rgb(248, 250, 252));
        const float mid = (r.min.y + r.max.y) * 0.5f;
        EXPECT_NEAR(knob.x, r.max.x - (on ? 30.0f : 46.0f), 0.6f) << "on=" << on;
        EXPECT_NEAR(knob.y, mid, 0.6f);
    }
}

TEST(ToggleRow, ReportsOneClickWhenEnabledAndNoneWhenDisabled) {
    for (bool enabled : {true, false}) {
        HeadlessUi ui;
        const int clicks = ui.click_at(ImVec2(120, 44), [&](const Rect&) {
            bool clicked = false;
            child_region("region", Rect{ImVec2(20, 20), ImVec2(320, 520)},
                         [&] { clicked = toggle_row("Switch", "hover", false, enabled); });
            return clicked;
        });
        EXPECT_EQ(clicks, enabled ? 1 : 0) << "enabled=" << enabled;
    }
}

TEST(ToggleRow, PressOutsideAndReleaseInsideIsNoClick) {
    HeadlessUi ui;
    int clicks = 0;
    auto frame = [&] {
        ui.frame([&](Frame&, const Rect&) {
            child_region("region", Rect{ImVec2(20, 20), ImVec2(320, 520)},
                         [&] { clicks += toggle_row("Switch", "", true, true) ? 1 : 0; });
        });
    };
    ui.move_mouse(ImVec2(600, 400));
    frame();
    ui.mouse_down(true);
    frame();
    ui.move_mouse(ImVec2(120, 44));
    frame();
    ui.mouse_down(false);
    frame();
    frame();
    EXPECT_EQ(clicks, 0);
}

TEST(ToggleRow, DisabledRowLooksLikeEnabledRowWhileHoveredAndPressed) {
    HeadlessUi enabled_ui;
    HeadlessUi disabled_ui;
    std::vector<std::vector<Vertex>> looks[2];
    int i = 0;
    for (HeadlessUi* ui : {&enabled_ui, &disabled_ui}) {
        const bool enabled = ui == &enabled_ui;
        auto frame = [&] {
            ui->frame([&](Frame&, const Rect&) {
                child_region("region", Rect{ImVec2(20, 20), ImVec2(320, 520)},
                             [&] { toggle_row("Switch", "Sign in first.", true, enabled); });
            });
            looks[i].push_back(drawn_vertices());
        };
        ui->move_mouse(ImVec2(120, 44));
        frame();  // hovered, tooltip shown
        ui->mouse_down(true);
        frame();  // pressed
        ui->mouse_down(false);
        frame();
        ++i;
    }
    ASSERT_EQ(looks[0].size(), looks[1].size());
    for (std::size_t f = 0; f < looks[0].size(); ++f) EXPECT_EQ(looks[0][f], looks[1][f]) << "frame " << f;
}

TEST(Tooltip, RoundedLikePopupsNotLikeTheWindow) {
    HeadlessUi ui;
    ui.move_mouse(ImVec2(120, 44));
    for (int i = 0; i < 3; ++i) {
        ui.frame([&](Frame&, const Rect&) {
            child_region("region", Rect{ImVec2(20, 20), ImVec2(320, 520)},
                         [&] { toggle_row("Switch", "What this switch does", false, true); });
        });
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    ASSERT_NE(style.WindowRounding, style.PopupRounding);  // the window's 20 would show
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr) << "no tooltip shown";
    EXPECT_TRUE(tip->WasActive);
    EXPECT_FLOAT_EQ(tip->WindowRounding, style.PopupRounding);
}

TEST(Tooltip, ADisabledButtonsTooltipIsDrawnAtFullAlpha) {
    // The same tooltip over an enabled and a disabled button: the disabled
    // scope's alpha must not reach the tooltip's fill, outline or text.
    std::vector<Vertex> tips[2];
    for (bool enabled : {true, false}) {
        HeadlessUi ui;
        ui.move_mouse(ImVec2(60, 40));
        for (int i = 0; i < 3; ++i) {
            ui.frame([&](Frame&, const Rect&) {
                child_region("region", Rect{ImVec2(20, 20), ImVec2(420, 520)}, [&] {
                    ButtonSpec b = accent_button("Always on", false);
                    b.enabled = enabled;
                    b.hover_text = "Uncheck Always reachable to stop.";
                    add_button(b);
                });
            });
        }
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_NE(tip, nullptr) << "no tooltip shown, enabled=" << enabled;
        ASSERT_TRUE(tip->WasActive);
        for (const ImDrawVert& v : tip->DrawList->VtxBuffer) tips[enabled ? 0 : 1].push_back({v.pos.x, v.pos.y, v.col});
    }
    ASSERT_FALSE(tips[0].empty());
    EXPECT_EQ(tips[0], tips[1]);
    const auto opaque_text = std::count_if(tips[1].begin(), tips[1].end(), [](const Vertex& v) {
        return v.col == to_u32(colors::TEXT);
    });
    EXPECT_GT(opaque_text, 0) << "the text in the normal colour, opaque";
}

TEST(AccentButton, KeepsMinimumSizeAndGrowsForLongLabels) {
    HeadlessUi ui;
    const Rect short_label = item_in_region(ui, 600, [] { add_button(accent_button("Install", false)); });
    EXPECT_FLOAT_EQ(short_label.width(), 220.0f);
    EXPECT_FLOAT_EQ(short_label.height(), 48.0f);

    const std::string long_text = "Install the latest VornaLink, then you can host";
    const Rect long_label = item_in_region(ui, 600, [&] { add_button(accent_button(long_text, true)); });
    const float text_w = text_size(proportional(15.5f), long_text).x;
    ASSERT_GT(text_w, 220.0f);
    EXPECT_FLOAT_EQ(long_label.width(), text_w + 2.0f * ImGui::GetStyle().FramePadding.x);
    EXPECT_FLOAT_EQ(long_label.height(), 48.0f);
}

TEST(AccentButton, SchemesCarryTheirColours) {
    const ButtonSpec emerald = accent_button("a", false);
    const ButtonSpec amber = accent_button("a", true);
    const ButtonSpec red = accent_button_in(AccentScheme::Red, "a");
    EXPECT_EQ(emerald.fill, rgba(5, 150, 105, 230));
    EXPECT_EQ(emerald.label_color, rgb(167, 243, 208));
    EXPECT_EQ(emerald.outline, rgba(52, 211, 153, 160));
    EXPECT_EQ(amber.fill, rgba(180, 83, 9, 220));
    EXPECT_EQ(amber.label_color, rgb(254, 243, 199));
    EXPECT_EQ(red.fill, rgba(185, 28, 28, 210));
    EXPECT_EQ(red.outline, rgba(248, 113, 113, 150));
    for (const ButtonSpec* b : {&emerald, &amber, &red}) {
        EXPECT_FLOAT_EQ(b->font_size, 15.5f);
        EXPECT_FLOAT_EQ(b->rounding, 14.0f);
    }
}

TEST(AccentButton, ClicksOnlyWhileEnabled) {
    for (bool enabled : {true, false}) {
        HeadlessUi ui;
        const int clicks = ui.click_at(ImVec2(60, 40), [&](const Rect&) {
            bool clicked = false;
            child_region("region", Rect{ImVec2(20, 20), ImVec2(420, 520)}, [&] {
                ButtonSpec b = accent_button("Make reachable", false);
                b.enabled = enabled;
                clicked = add_button(b).clicked;
            });
            return clicked;
        });
        EXPECT_EQ(clicks, enabled ? 1 : 0) << "enabled=" << enabled;
    }
}

TEST(PillButton, EmptyLabelIsStill32High) {
    HeadlessUi ui;
    const Rect empty = item_in_region(ui, 400, [] { add_button(pill_button("")); });
    EXPECT_FLOAT_EQ(empty.height(), 32.0f);
    EXPECT_FLOAT_EQ(empty.width(), 2.0f * ImGui::GetStyle().FramePadding.x);

    const Rect labelled = item_in_region(ui, 400, [] { add_button(pill_button("Check for updates")); });
    EXPECT_FLOAT_EQ(labelled.height(), 32.0f);
    EXPECT_FLOAT_EQ(labelled.width(),
                    text_size(proportional(12.5f), "Check for updates").x + 2.0f * ImGui::GetStyle().FramePadding.x);
}

TEST(SectionCaption, SpacesAroundAndSpacedLetters) {
    HeadlessUi ui;
    float before = 0, after = 0;
    Rect label;
    ui.frame([&](Frame&, const Rect&) {
        child_region("region", Rect{ImVec2(20, 20), ImVec2(420, 520)}, [&] {
            before = ImGui::GetCursorScreenPos().y;
            section_caption("PREFERENCES");
            after = ImGui::GetCursorScreenPos().y;
            label = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        });
    });
    EXPECT_FLOAT_EQ(label.min.y, before + 10.0f);
    EXPECT_FLOAT_EQ(label.height(), 11.0f);
    EXPECT_FLOAT_EQ(after, label.max.y + ImGui::GetStyle().ItemSpacing.y + 6.0f);
    const float plain = text_size(proportional(11.0f), "PREFERENCES").x;
    EXPECT_NEAR(label.width(), plain + 0.6f * 10.0f, 0.01f);  // 11 letters, 10 gaps
}

TEST(Frame, EarliestRepaintWinsAndClipboardTakesTheLastText) {
    NullTextureStore textures;
    Frame frame(textures, false, 0);
    EXPECT_FALSE(frame.repaint_delay());
    frame.repaint_after(std::chrono::milliseconds(33));
    frame.repaint_after(std::chrono::milliseconds(100));
    EXPECT_EQ(*frame.repaint_delay(), std::chrono::milliseconds(33));
    frame.repaint_after(std::chrono::milliseconds(16));
    EXPECT_EQ(*frame.repaint_delay(), std::chrono::milliseconds(16));
    frame.copy_text("a");
    frame.copy_text("https://example.invalid/i/1");
    EXPECT_EQ(*frame.copied_text(), "https://example.invalid/i/1");
}

}  // namespace
}  // namespace vorna::ui
