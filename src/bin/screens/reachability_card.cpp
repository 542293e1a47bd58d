// The reachability card: the two hosting switches, the status line and the
// action row with the primary button and the gear.
#include <algorithm>

#include "bin/screens/layout.h"
#include "bin/screens/screens.h"
#include "bin/ui/colors.h"
#include "bin/ui/style.h"
#include "bin/ui/widgets.h"

namespace vorna::screens {
namespace {

using ui::rgba;

// A toggle row centred in the column.
bool centred_toggle(std::string_view label, std::string_view hover, bool on, bool enabled, ScreenContext& ctx,
                    std::string_view name) {
    centre_next(ui::toggle_row_width(ImGui::GetContentRegionAvail().x));
    const bool clicked = ui::toggle_row(label, hover, on, enabled, name);
    ctx.record(name, last_item_rect());
    return clicked;
}

ui::ButtonSpec primary_spec(const PrimaryButton& p) {
    ui::ButtonSpec b;
    switch (p.kind) {
        case PrimaryKind::MakeUnavailable: b = ui::accent_button_in(ui::AccentScheme::Red, p.label); break;
        case PrimaryKind::AlwaysOn:
            b.label = p.label;
            b.font_size = 15.0f;
            b.label_color = ui::colors::SECONDARY;
            b.fill = rgba(30, 41, 59, 160);
            b.outline = rgba(148, 163, 184, 45);
            b.rounding = 14.0f;
            b.min_size = ImVec2(220, 48);
            break;
        case PrimaryKind::Accent: b = ui::accent_button(p.label, p.amber); break;
    }
    b.id = "primary";
    b.node = "card.primary";
    b.enabled = p.enabled;
    b.hover_text = p.hover;
    return b;
}

ui::ButtonSpec gear_spec() {
    ui::ButtonSpec b;
    b.label = "⚙";
    b.id = "gear";
    b.font_size = 18.0f;
    b.label_color = ui::colors::TEXT;
    b.fill = rgba(30, 41, 59, 170);
    b.outline = rgba(148, 163, 184, 45);
    b.rounding = 14.0f;
    b.min_size = ImVec2(48, 48);
    b.hover_text = "Settings";
    // The label is a symbol: screen readers say what it opens.
    b.node = "card.gear";
    b.named_by_hover = true;
    return b;
}

}  // namespace

void draw_card_panel(const Box& rect, HostApp& app, ScreenContext& ctx) {
    const ui::ModelGroup card("reachability_card", a11y::Role::Group, "Reachability", to_rect(rect));
    framed_region("##reachability_card", rect, card_frame(rgba(15, 23, 42, 200)),
                  [&] { draw_reachability_card(app, ctx); }, ctx.shadows);
}

void draw_reachability_card(HostApp& app, ScreenContext& ctx) {
    const CardValues values = card_values(app);

    if (centred_toggle("Let viewers remote access", "Signed-in viewers can control this PC. Off = view only.",
                       app.config.allow_remote_control, true, ctx, "card.remote_access")) {
        remote_access_clicked(app);
    }
    ui::add_space(8.0f);
    if (centred_toggle("Always reachable for this account", always_reachable_hover(app), values.always,
                       always_reachable_enabled(values, app), ctx, "card.always_reachable")) {
        always_reachable_clicked(app);
    }

    ui::add_space(14.0f);
    if (const auto line = card_status_line(values, app)) {
        const ui::Rect rect = centred_wrapped_label(*line, ui::proportional(12.5f), ui::colors::SECONDARY);
        ctx.record("card.status", rect);
        ui::model_status("card.status", *line, rect, urgent_text(*line));
    }
    ui::add_space(12.0f);
    draw_action_buttons(values, app, ctx);
}

std::string primary_action_name(PrimaryAction action) {
    switch (action) {
        case PrimaryAction::SignIn: return "sign_in";
        case PrimaryAction::MakeReachable: return "make_reachable";
        case PrimaryAction::InstallUpdate: return "install_update";
        case PrimaryAction::MakeUnavailable: return "make_unavailable";
        case PrimaryAction::CopySignInLink: return "copy_sign_in_link";
        case PrimaryAction::None: break;
    }
    return {};
}

void draw_action_buttons(const CardValues& values, HostApp& app, ScreenContext& ctx) {
    const PrimaryButton primary = primary_button(values, app);
    const ui::ButtonSpec primary_b = primary_spec(primary);
    const ui::ButtonSpec gear_b = gear_spec();
    const ImVec2 primary_size = ui::button_size(primary_b);
    const ImVec2 gear_size = ui::button_size(gear_b);

    // The row is as high as its tallest item; the 280-point row is centred.
    Row row(std::max({ImGui::GetFrameHeight(), primary_size.y, gear_size.y}));
    row.space(std::max(0.0f, ImGui::GetContentRegionAvail().x - 280.0f) / 2.0f);
    row.next(primary_size);
    const ui::Response p = ui::add_button(primary_b);
    ctx.record("card.primary", p.rect);
    // What a click would do now, for runs that must know the button is ready.
    if (primary.enabled && !primary_action_name(primary.action).empty()) {
        ctx.record("card.primary." + primary_action_name(primary.action), p.rect);
    }
    row.space(10.0f);
    row.next(gear_size);
    const ui::Response g = ui::add_button(gear_b);
    ctx.record("card.gear", g.rect);

    if (p.clicked) primary_button_clicked(app, primary, ctx.frame);
    if (g.clicked) gear_clicked(app);
}

}  // namespace vorna::screens
