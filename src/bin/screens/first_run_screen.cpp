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

ImTextureID texture_id(const TextureHandle& t) { return reinterpret_cast<ImTextureID>(t.id); }

ui::Response centred_label(std::string_view text, const ui::FontRef& font, ui::Color color) {
    centre_next(ui::text_size(font, text).x);
    return ui::styled_label(text, font, color);
}

}  // namespace

void draw_first_run_screen(const Box& rect, HostApp& app, ScreenContext& ctx) {
    framed_region("##first_run", rect, card_frame(rgba(8, 12, 24, 230)), [&] {
        draw_first_run_header(app, ctx);
        ui::add_space(18.0f);
        ui::styled_label("Shortcuts", ui::proportional(12.0f), ui::colors::CAPTION);
        ui::add_space(8.0f);
        ImGui::Checkbox("Desktop", &app.desktop_shortcut);
        ctx.record("first_run.desktop", last_item_rect());
        ImGui::Checkbox("Start Menu", &app.start_menu_shortcut);
        ctx.record("first_run.start_menu", last_item_rect());
        if (const auto status = first_run_status(app)) {
            ui::add_space(10.0f);
            const ImVec2 start = ImGui::GetCursorScreenPos();
            wrapped_label(status->text, ui::proportional(12.0f),
                          status->failed ? rgb(248, 113, 113) : ui::colors::ON_EMERALD);
            ctx.record("first_run.status", ui::Rect{start, ImGui::GetItemRectMax()});
        }
        ui::add_space(20.0f);
        run_first_run_install(app, ctx);
    });
}

void draw_first_run_header(HostApp& app, ScreenContext& ctx) {
    if (app.logo_texture) {
        const TextureHandle& logo = *app.logo_texture;
        const float w = static_cast<float>(std::max(logo.width, 1));
        const float h = static_cast<float>(std::max(logo.height, 1));
        const float scale = std::min(48.0f / w, 48.0f / h);
        const ImVec2 size(w * scale, h * scale);
        centre_next(size.x);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::Dummy(size);
        const ImVec2 max(min.x + size.x, min.y + size.y);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ui::begin_premultiplied_images(dl);
        dl->AddImageRounded(texture_id(logo), min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 12.0f);
        ui::end_premultiplied_images(dl);
        ctx.record("first_run.logo", ui::Rect{min, max});
        ui::add_space(10.0f);
    }
    ctx.record("first_run.title", centred_label("Set up VornaLink", ui::proportional(22.0f), ui::colors::TEXT).rect);
    ui::add_space(4.0f);
    centred_label("Optional shortcuts, then continue.", ui::proportional(13.0f), ui::colors::SECONDARY);
}

void run_first_run_install(HostApp& app, ScreenContext& ctx) {
    ui::ButtonSpec install = ui::accent_button("Install", false);
    install.hover_text = "Copy VornaLink to App Data and optional shortcuts. Sign-in is later.";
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
