// The settings page: header with Done, then PREFERENCES, ACCOUNT, UPDATES,
// ABOUT and REMOVE in a scrolling area.
#include <algorithm>
#include <utility>

#include "bin/app/local_unlink.h"
#include "bin/screens/layout.h"
#include "bin/screens/screens.h"
#include "bin/ui/colors.h"
#include "bin/ui/keyboard.h"
#include "bin/ui/style.h"
#include "bin/ui/widgets.h"
#include "store/version.h"

namespace vorna::screens {
namespace {

using ui::rgb;
using ui::rgba;

constexpr ui::Color FAILURE_RED = rgb(248, 113, 113);

// The control, recorded under name, which screen readers know it by too.
ui::Response add_recorded(ui::ButtonSpec& b, ScreenContext& ctx, std::string_view name) {
    b.node = name;
    const ui::Response r = ui::add_button(b);
    ctx.record(name, r.rect);
    return r;
}

bool recorded_toggle(std::string_view label, std::string_view hover, bool on, ScreenContext& ctx,
                     std::string_view name) {
    const bool clicked = ui::toggle_row(label, hover, on, true, name);
    ctx.record(name, last_item_rect());
    return clicked;
}

// A section: its caption names the group that holds what follows it.
class Section {
public:
    Section(std::string_view id, std::string_view caption) : group_(id, a11y::Role::Group, caption) {
        group_.extend(ui::section_caption(caption));
    }

private:
    ui::ModelGroup group_;
};

ui::ButtonSpec link_button(std::string label) {
    ui::ButtonSpec b;
    b.label = std::move(label);
    b.font_size = 12.5f;
    b.label_color = ui::colors::HYPERLINK;
    b.fill = ui::colors::TRANSPARENT;
    b.outline_width = 0.0f;
    b.rounding = 6.0f;
    b.role = a11y::Role::Link;
    return b;
}

void draw_preferences(HostApp& app, ScreenContext& ctx) {
    const Section section("settings.preferences", "PREFERENCES");
    if (recorded_toggle("Open when Windows starts", "Optional startup shortcut", app.config.autostart, ctx,
                        "settings.autostart")) {
        autostart_clicked(app);
    }
    ui::add_space(6.0f);
    if (recorded_toggle("Debug log", "Write vorna_host_gui.log (saved)", app.gui_log_on, ctx, "settings.debug_log")) {
        debug_log_clicked(app);
    }
    if (settings_save_failed(app)) {
        ui::add_space(6.0f);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        wrapped_label(app.status_text, ui::proportional(12.0f), FAILURE_RED);
        const ui::Rect rect{start, ImGui::GetItemRectMax()};
        ctx.record("settings.save_error", rect);
        ui::model_status("settings.save_error", app.status_text, rect, true);
    }
}

void draw_account(HostApp& app, ScreenContext& ctx) {
    const Section section("settings.account", "ACCOUNT");
    if (app.signed_in) {
        draw_account_row(account_row_name(app), app, ctx);
    } else {
        static constexpr std::string_view NOT_SIGNED_IN = "Not signed in — use Sign in on home.";
        const ui::Rect rect = ui::styled_label(NOT_SIGNED_IN, ui::proportional(12.5f), ui::colors::SECONDARY).rect;
        ctx.record("settings.not_signed_in", rect);
        ui::model_text("settings.not_signed_in", a11y::Role::StaticText, NOT_SIGNED_IN, rect);
    }
    ui::add_space(8.0f);
    draw_shortcut_toggles(app, ctx);
}

void draw_updates(HostApp& app, ScreenContext& ctx) {
    const Section section("settings.updates", "UPDATES");
    draw_update_buttons(app, ctx);
    if (const auto phase = settings_phase_line(app)) {
        ui::add_space(4.0f);
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const ui::Color color = phase->failed  ? FAILURE_RED
                                : phase->amber ? rgb(251, 191, 36)
                                               : ui::colors::SECONDARY;
        wrapped_label(phase->text, ui::proportional(11.5f), color);
        const ui::Rect line{start, ImGui::GetItemRectMax()};
        ctx.record("settings.phase", line);
        ui::model_status("settings.phase", phase->text, line, phase->failed || urgent_text(phase->text));
        // A press of the update button, or its answer, may put the line
        // below what the page shows.
        if (std::exchange(app.reveal_update_line, false)) scroll_into_view(line);
    }
}

void draw_remove(HostApp& app, ScreenContext& ctx) {
    const Section section("settings.remove", "REMOVE");
    if (!app.uninstall_confirm_open) {
        ui::ButtonSpec b;
        b.label = "Uninstall VornaLink";
        b.font_size = 12.5f;
        b.label_color = rgb(254, 226, 226);
        b.fill = rgba(127, 29, 29, 140);
        b.outline = rgba(248, 113, 113, 80);
        b.rounding = 999.0f;
        b.min_size = ImVec2(0, 34);
        if (add_recorded(b, ctx, "settings.uninstall").clicked) uninstall_clicked(app);
        return;
    }
    // The question names the confirmation, a dialog of two buttons.
    static constexpr std::string_view QUESTION = "Remove app, settings, and shortcuts?";
    ui::ModelGroup confirm("settings.uninstall_confirm", a11y::Role::Dialog, QUESTION);
    confirm.extend(ui::styled_label(QUESTION, ui::proportional(12.5f), FAILURE_RED).rect);
    ui::add_space(6.0f);
    draw_uninstall_confirm(app, ctx);
}

ui::ButtonSpec done_spec() {
    ui::ButtonSpec done = ui::pill_button("Done");
    done.hover_text = "Close settings";
    return done;
}

}  // namespace

void draw_settings_page(const Box& rect, HostApp& app, ScreenContext& ctx) {
    const float page_height = rect.height();
    // Its title names the page.
    const ui::ModelGroup page("settings_page", a11y::Role::Dialog, "Settings", to_rect(rect));
    framed_region("##settings_page", rect, card_frame(rgba(8, 12, 24, 230)), [&] {
        draw_settings_header(app, ctx);
        const ImVec2 available = ImGui::GetContentRegionAvail();
        const ImVec2 size(available.x, std::max(1.0f, std::min(page_height - 56.0f, available.y)));
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const ui::Rect area{start, ImVec2(start.x + size.x, start.y + size.y)};
        ctx.record("settings.scroll", area);
        const ui::ModelBlock sections(area);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        const bool visible = ImGui::BeginChild("##settings_scroll", size, false, ImGuiWindowFlags_NavFlattened);
        ImGui::PopStyleVar();
        if (visible) {
            draw_preferences(app, ctx);
            draw_account(app, ctx);
            draw_updates(app, ctx);
            {
                const Section section("settings.about", "ABOUT");
                draw_about_section(ctx);
            }
            draw_remove(app, ctx);
        }
        ImGui::EndChild();
    }, ctx.shadows);
    if (ui::escape_pressed()) settings_escape_pressed(app);
}

void draw_settings_header(HostApp& app, ScreenContext& ctx) {
    const ui::FontRef title_font = ui::proportional(18.0f);
    const ui::FontRef version_font = ui::proportional(12.0f);
    const std::string version = "v" + std::string(APP_VERSION);
    const ImVec2 title = ui::text_size(title_font, "Settings");
    const ImVec2 ver = ui::text_size(version_font, version);
    Row row(std::max({title.y, ver.y, 32.0f}));
    row.next(title);
    ui::styled_label("Settings", title_font, ui::colors::TEXT);
    row.space(ImGui::GetStyle().ItemSpacing.x);
    row.next(ver);
    ui::model_text("settings.version", a11y::Role::StaticText, version,
                   ui::styled_label(version, version_font, ui::colors::CAPTION).rect);
    row.space(ImGui::GetStyle().ItemSpacing.x);
    // The rest of the row, right to left: Done.
    row.next_from_right(ui::button_size(done_spec()));
    draw_settings_done(app, ctx);
}

void draw_settings_done(HostApp& app, ScreenContext& ctx) {
    ui::ButtonSpec done = done_spec();
    if (add_recorded(done, ctx, "settings.done").clicked) settings_done_clicked(app);
}

void draw_account_row(const std::string& name, HostApp& app, ScreenContext& ctx) {
    const ui::FontRef font = ui::proportional(13.5f);
    const ImVec2 size = ui::text_size(font, name);
    const ui::ButtonSpec unlink = ui::pill_button("Unlink");
    Row row(std::max(size.y, 32.0f));
    row.next(size);
    const ui::Rect name_rect = ui::styled_label(name, font, ui::colors::ON_EMERALD).rect;
    ctx.record("settings.account_name", name_rect);
    ui::model_text("settings.account_name", a11y::Role::StaticText, name, name_rect);
    row.space(ImGui::GetStyle().ItemSpacing.x);
    row.next_from_right(ui::button_size(unlink));
    unlink_this_pc(app, ctx);
}

void unlink_this_pc(HostApp& app, ScreenContext& ctx) {
    ui::ButtonSpec b = ui::pill_button("Unlink");
    b.hover_text = "Remove this PC from your Quorvex account";
    if (add_recorded(b, ctx, "settings.unlink").clicked) unlink_this_pc_clicked(app);
}

void draw_shortcut_toggles(HostApp& app, ScreenContext& ctx) {
    ui::ButtonSpec desktop = ui::pill_button("Desktop shortcut");
    ui::ButtonSpec start_menu = ui::pill_button("Start Menu");
    const ImVec2 d = ui::button_size(desktop);
    const ImVec2 s = ui::button_size(start_menu);
    Row row(std::max(d.y, s.y));
    row.next(d);
    const bool desktop_clicked = add_recorded(desktop, ctx, "settings.desktop_shortcut").clicked;
    row.space(ImGui::GetStyle().ItemSpacing.x);
    row.next(s);
    const bool start_menu_clicked = add_recorded(start_menu, ctx, "settings.start_menu").clicked;
    if (desktop_clicked) desktop_shortcut_clicked(app);
    if (start_menu_clicked) start_menu_shortcut_clicked(app);
}

void draw_update_buttons(HostApp& app, ScreenContext& ctx) {
    const UpdateButton update = update_button(app);
    ui::ButtonSpec u = ui::pill_button(update.label);
    u.id = "update";
    u.enabled = update.enabled;
    u.hover_text = update.hover;
    ui::ButtonSpec rehost = ui::pill_button("Re-host");
    rehost.enabled = rehost_enabled(app);
    rehost.hover_text = "Start a fresh host session (same as Make reachable)";
    const ImVec2 us = ui::button_size(u);
    const ImVec2 rs = ui::button_size(rehost);

    Row row(std::max(us.y, rs.y));
    row.next(us);
    const ui::Response update_response = add_recorded(u, ctx, "settings.update");
    if (u.enabled) {
        ctx.record(update.installs ? "settings.update.install_update" : "settings.update.check_for_update",
                   update_response.rect);
    }
    const bool update_clicked = update_response.clicked;
    bool rehost_pressed = false;
    if (rehost_shown(app)) {
        row.space(ImGui::GetStyle().ItemSpacing.x);
        row.next(rs);
        rehost_pressed = add_recorded(rehost, ctx, "settings.rehost").clicked;
    }
    if (update_clicked) update_button_clicked(app, update);
    if (rehost_pressed) rehost_clicked(app);
}

void draw_about_section(ScreenContext& ctx) {
    ui::ButtonSpec website = link_button("Open website");
    ui::ButtonSpec folder = link_button("App folder");
    folder.hover_text = app_folder_text();
    const ui::FontRef dot_font = ui::proportional(12.0f);
    const ImVec2 w = ui::button_size(website);
    const ImVec2 f = ui::button_size(folder);
    const ImVec2 dot = ui::text_size(dot_font, "·");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;

    Row row(std::max({w.y, f.y, dot.y}));
    row.next(w);
    const bool website_clicked = add_recorded(website, ctx, "settings.website").clicked;
    row.space(spacing);
    row.next(dot);
    ui::styled_label("·", dot_font, ui::colors::CAPTION);
    row.space(spacing);
    row.next(f);
    const bool folder_clicked = add_recorded(folder, ctx, "settings.app_folder").clicked;
    if (website_clicked) open_website_clicked();
    if (folder_clicked) app_folder_clicked();
}

void draw_uninstall_confirm(HostApp& app, ScreenContext& ctx) {
    ui::ButtonSpec yes;
    yes.label = "Yes, uninstall";
    yes.font_size = 12.5f;
    yes.label_color = rgb(254, 226, 226);
    yes.fill = rgba(153, 27, 27, 220);
    // The toolkit's default button outline: none.
    yes.outline_width = ImGui::GetStyle().FrameBorderSize;
    yes.outline = ui::colors::TRANSPARENT;
    yes.rounding = 999.0f;
    yes.min_size = ImVec2(0, 32);
    ui::ButtonSpec cancel = ui::pill_button("Cancel");
    const ImVec2 ys = ui::button_size(yes);
    const ImVec2 cs = ui::button_size(cancel);

    Row row(std::max(ys.y, cs.y));
    row.next(ys);
    const bool yes_clicked = add_recorded(yes, ctx, "settings.uninstall_yes").clicked;
    row.space(ImGui::GetStyle().ItemSpacing.x);
    row.next(cs);
    const bool cancel_clicked = add_recorded(cancel, ctx, "settings.uninstall_cancel").clicked;
    if (yes_clicked) {
        if (ctx.uninstall != nullptr) {
            uninstall_confirmed(app, *ctx.uninstall);
        } else {
            uninstall_confirmed(app);
        }
    } else if (cancel_clicked) {
        uninstall_cancelled(app);
    }
}

}  // namespace vorna::screens
