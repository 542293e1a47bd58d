// The first-run screen: logo, title and subtitle, the two shortcut choices,
// the install's status, and "Install".
#include <algorithm>

#include "bin/screens/layout.h"
#include "bin/screens/screens.h"
#include "bin/ui/colors.h"
#include "bin/ui/style.h"
#include "bin/ui/widgets.h"

namespace vorna::screens {
namespace {

using ui::rgb;
using ui::rgba;

}  // namespace

void draw_first_run_screen(const Box& rect, HostApp& app, ScreenContext& ctx) {
    // Its title names the screen.
    const ui::ModelGroup screen("first_run", a11y::Role::Group, "Set up VornaLink", to_rect(rect));
    framed_region("##first_run", rect, card_frame(rgba(8, 12, 24, 230)), [&] {
        draw_first_run_header(app, ctx);
        ui::add_space(18.0f);
        {
            // The caption names the group of the two choices.
            ui::ModelGroup shortcuts("first_run.shortcuts", a11y::Role::Group, "Shortcuts");
            shortcuts.extend(ui::styled_label("Shortcuts", ui::proportional(12.0f), ui::colors::CAPTION).rect);
            ui::add_space(8.0f);
            ui::checkbox("Desktop", &app.desktop_shortcut, "first_run.desktop");
            ctx.record("first_run.desktop", last_item_rect());
            ui::checkbox("Start Menu", &app.start_menu_shortcut, "first_run.start_menu");
            ctx.record("first_run.start_menu", last_item_rect());
        }
        if (const auto status = first_run_status(app)) {
            ui::add_space(10.0f);
            const ImVec2 start = ImGui::GetCursorScreenPos();
            wrapped_label(status->text, ui::proportional(12.0f),
                          status->failed ? rgb(248, 113, 113) : ui::colors::ON_EMERALD);
            const ui::Rect line{start, ImGui::GetItemRectMax()};
            ctx.record("first_run.status", line);
            ui::model_status("first_run.status", status->text, line, status->failed || urgent_text(status->text));
        }
        ui::add_space(20.0f);
        run_first_run_install(app, ctx);
    }, ctx.shadows);
}

void draw_first_run_header(HostApp& app, ScreenContext& ctx) {
    if (app.logo_texture) {
        const ui::Rect logo = draw_logo(*app.logo_texture, 48.0f, 12.0f);
        ctx.record("first_run.logo", logo);
        ui::model_text("first_run.logo", a11y::Role::Image, "VornaLink logo", logo);
        ui::add_space(10.0f);
    }
    ctx.record("first_run.title", centred_label("Set up VornaLink", ui::proportional(22.0f), ui::colors::TEXT).rect);
    ui::add_space(4.0f);
    static constexpr std::string_view SUBTITLE = "Optional shortcuts, then continue.";
    ui::model_text("first_run.subtitle", a11y::Role::StaticText, SUBTITLE,
                   centred_label(SUBTITLE, ui::proportional(13.0f), ui::colors::SECONDARY).rect);
}

void run_first_run_install(HostApp& app, ScreenContext& ctx) {
    ui::ButtonSpec install = ui::accent_button("Install", false);
    install.hover_text = "Copy VornaLink to App Data and optional shortcuts. Sign-in is later.";
    install.node = "first_run.install";
    centre_next(ui::button_size(install).x);
    const ui::Response r = ui::add_button(install);
    ctx.record("first_run.install", r.rect);
    if (!r.clicked) return;
    if (ctx.first_run != nullptr) {
        first_run_install(app, *ctx.first_run);
    } else {
        first_run_install(app, FirstRunSteps::system());
    }
}

}  // namespace vorna::screens
