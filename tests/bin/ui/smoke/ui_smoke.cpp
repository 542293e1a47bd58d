// Opens the real window with the program's widgets at fixed places.
//
//   vorna_ui_smoke --screenshot out.png [--frames N]
//       draws N frames (default 6), writes the last one to out.png and the
//       widgets' rectangles to out.png.layout ("name x0 y0 x1 y1" per line),
//       then closes. VORNA_UI_SCREENSHOT=out.png does the same.
//   vorna_ui_smoke --seconds S
//       stays open and idle for S seconds, repainting every 33 ms; with
//       --screenshot as well, it writes the screenshot and stays open.
//   vorna_ui_smoke
//       stays open until the window is closed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bin/ui/colors.h"
#include "bin/ui/style.h"
#include "bin/ui/toolkit.h"
#include "bin/ui/widgets.h"
#include "platform/args.h"
#include "platform/env.h"
#include "platform/utf8.h"

namespace {

using namespace vorna::ui;

// seconds below zero means no time limit; frames is the 1-based frame that gets captured.
struct Options {
    std::optional<std::string> screenshot;
    int frames = 6;
    double seconds = -1;
};

// A small violet-to-emerald square for the window icon.
RgbaImage make_icon() {
    RgbaImage icon;
    icon.width = icon.height = 64;
    icon.pixels.resize(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const float t = static_cast<float>(y) / 63.0f;
            // Each channel goes linearly from the first to the second colour down the rows: row 63
            // gives t = 1, so red is 167 + (52 - 167) = 52; the cast truncates in between.
            std::uint8_t* p = &icon.pixels[(static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)) * 4];
            p[0] = static_cast<std::uint8_t>(167 + (52 - 167) * t);
            p[1] = static_cast<std::uint8_t>(139 + (211 - 139) * t);
            p[2] = static_cast<std::uint8_t>(250 + (153 - 250) * t);
            p[3] = 255;
        }
    }
    return icon;
}

class SmokeApp final : public App {
public:
    explicit SmokeApp(Options options) : options_(std::move(options)) {}

    // Runs once per frame; frames_ is 1 on the first call, which is what the --frames count is
    // compared with.
    void update(Frame& frame) override {
        ++frames_;
        // Keeps frames coming while idle, which both the frame count and the time limit depend on.
        frame.repaint_after(std::chrono::milliseconds(33));
        // Rebuilt every frame; only the captured frame's rectangles are written.
        std::map<std::string, Rect> rects;

        full_window_panel([&](const Rect& panel) {
            // The panel is filled before the child regions so widgets draw over it.
            ImGui::GetWindowDrawList()->AddRectFilled(panel.min, panel.max, to_u32(colors::WINDOW_BG));

            // Fixed region rectangles keep every widget at the same place from run to run.
            child_region("left", Rect{ImVec2(40, 40), ImVec2(400, 580)}, [&] {
                section_caption("PREFERENCES");
                // last_item reads the most recently submitted item, so it has to run straight
                // after each widget.
                rects["caption"] = last_item();
                // A true return flips remote_on_, which starts true; the second row is always
                // drawn off and its return is ignored.
                if (toggle_row("Let viewers remote access", "Signed-in viewers can control this PC. Off = view only.",
                               remote_on_, true)) {
                    remote_on_ = !remote_on_;
                }
                rects["toggle_on"] = last_item();
                add_space(8);
                toggle_row("Always reachable for this account", "Sign in first.", false, false);
                rects["toggle_off"] = last_item();
                add_space(14);
                auto accent = accent_button("Make reachable", false);
                accent.hover_text = "Checks for updates, then starts a session for viewers";
                rects["accent_emerald"] = add_button(accent).rect;
                add_space(10);
                rects["pill"] = add_button(pill_button("Unlink this PC")).rect;
                add_space(10);
                rects["pill_empty"] = add_button(pill_button("")).rect;
            });

            child_region("right", Rect{ImVec2(440, 40), ImVec2(760, 360)}, [&] {
                rects["accent_amber"] = add_button(accent_button("Install update", true)).rect;
                add_space(10);
                rects["accent_red"] = add_button(accent_button_in(AccentScheme::Red, "Make unavailable")).rect;
                add_space(12);
                styled_label("Updated \xE2\x80\x94 not hosting \xC2\xB7 Shutting down\xE2\x80\xA6",
                             proportional(12.5f), colors::SECONDARY);
                styled_label("\xE2\x9C\x93  Link copied!  \xE2\x9C\x95  \xE2\x9A\x99  migrated a \xE2\x86\x92 b",
                             proportional(13.0f), colors::EMERALD);
                styled_label("VornaLink", font_for(FAMILY_BRAND, 32.0f), colors::TEXT, -1.0f);
            });
        });

        // The layout file is the screenshot path plus ".layout", the pair the shot checker takes
        // as its arguments.
        if (options_.screenshot && frames_ == options_.frames) {
            frame.save_screenshot(vorna::u8path(*options_.screenshot));
            write_layout(vorna::u8path(*options_.screenshot + ".layout"), rects);
        }
        // Without --seconds the close is requested on the frame after capture.
        if (options_.screenshot && options_.seconds < 0 && frames_ > options_.frames) frame.request_close();
        // With --seconds the time limit alone decides when to close, screenshot or not.
        if (options_.seconds >= 0 && frame.time() >= options_.seconds) frame.request_close();
    }

private:
    static Rect last_item() { return Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

    // std::map writes the lines sorted by name, one "name x0 y0 x1 y1" per line.
    static void write_layout(const std::filesystem::path& path, const std::map<std::string, Rect>& rects) {
        std::ofstream out(path);
        for (const auto& [name, r] : rects) {
            out << name << ' ' << r.min.x << ' ' << r.min.y << ' ' << r.max.x << ' ' << r.max.y << '\n';
        }
    }

    Options options_;
    int frames_ = 0;
    bool remote_on_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // The environment variable is read first, so a later --screenshot argument replaces it.
    if (auto env = vorna::env_usable("VORNA_UI_SCREENSHOT"); env && !env->empty()) options.screenshot = *env;
    const std::vector<std::string> args = vorna::program_arguments(argc, argv);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--screenshot" && has_value) {
            options.screenshot = args[++i];
        } else if (args[i] == "--frames" && has_value) {
            // At least 2 frames: "--frames 1" or a non-number (atoi gives 0) both become 2.
            options.frames = std::max(2, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--seconds" && has_value) {
            // A non-number becomes 0, which closes on the first frame whose time reaches 0.
            options.seconds = std::atof(args[++i].c_str());
        } else {
            std::fprintf(stderr, "usage: vorna_ui_smoke [--screenshot PATH [--frames N]] [--seconds S]\n");
            return 2;
        }
    }

    WindowOptions window;
    window.icon = make_icon();
    // options is captured by copy; the brand style is applied to the new context before the app is
    // made.
    auto result = run_native("VornaLink", window, [options](CreationContext& ctx) -> std::unique_ptr<App> {
        apply_brand_style(ctx.imgui, read_brand_face());
        return std::make_unique<SmokeApp>(options);
    });
    // A failed start reports its error text and exits 1.
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
