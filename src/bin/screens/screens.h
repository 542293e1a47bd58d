// The window's screens, drawn with the program's widgets through the
// toolkit: the animated background and the account chip behind and over
// everything, then the first-run screen, or the home card above the
// reachability card with the settings page over the dimmed window.
//
// The screens only lay out and draw; every click goes to a handler of
// bin/app/handlers.h (or the first-run install, the local unlink), which
// decides. Each item the next steps rely on is recorded in the context's
// layout log under a fixed name (listed with each screen below); the control
// with the keyboard's focus ring once more as "focus.{name}". Every control,
// text and image a sighted user sees is also a node of the model of the
// screen for screen readers (bin/ui/screen_model.h), its id the layout
// name (a viewer's by its user id: "home.viewer.{user_id}"); each card a
// group, the settings page and the uninstall confirmation a dialog, each
// named by its heading, which it then does not repeat. Keys reach every
// control through the widgets (bin/ui/keyboard.h): Tab goes through them in
// the model's reading order, top to bottom and left to right.
//
// Threads: main thread, inside a frame, with the window's ImGui context
// current.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bin/app/frame_adapter.h"
#include "bin/app/handlers.h"
#include "bin/app/host_app.h"
#include "bin/screens/context.h"
#include "bin/ui/toolkit.h"

namespace vorna::screens {

// ---- the whole frame ---------------------------------------------------------------

// The frame's drawing (its last step): one full-window panel without frame,
// margin or fill, holding draw_screen_content.
void draw_screens(HostApp& app, ScreenContext& ctx);

// Inside a panel whose rectangle is r: draw_background, draw_account_chip,
// place_screen_areas.
void draw_screen_content(HostApp& app, ScreenContext& ctx, const ui::Rect& r);

// What the window program hands the frame update: seed_background,
// ensure_orb_textures and draw_screens with a context of these options.
struct ScreenOptions {
    LayoutLog* layout = nullptr;
    const FirstRunSteps* first_run = nullptr;
    const Uninstaller* uninstall = nullptr;
    // Where the background's still parts are painted once (BackgroundLayers);
    // none: every frame draws all of it.
    ui::TextureStore* layers = nullptr;
};
ScreenHooks screen_hooks(ScreenOptions options = {});

// ---- background, chip and placement --------------------------------------------------

// The base fill, the three glows, the particles and the vignette rings.
void draw_background(const HostApp& app, ImDrawList* draw_list, const ui::Rect& r);

// The same picture at a fraction of the work, within the rounding of a
// texture copy. The vignette is painted into a texture of the window's
// pixel size (again when the size, the scale or the panel changes), and the
// base fill with the glows and that vignette over them into another (again
// when the glows have moved: they are painted at glow_time, GLOW_STEP_MS
// apart). A frame puts the second on the screen as one quad, and only
// around each particle (particle_patches) paints the base, the glows, the
// particle and the vignette again, in draw_background's order.
//
// Main thread, inside a frame; its textures live in the store.
class BackgroundLayers {
public:
    explicit BackgroundLayers(ui::TextureStore* store) : store_(store) {}

    // Draws the background of the panel r onto draw_list; false, with
    // nothing drawn, when the layers cannot serve (no store, a glow texture
    // missing, or a layer the store cannot paint): draw_background then.
    bool draw(const HostApp& app, ImDrawList* draw_list, const ui::Rect& r);

    // How often each layer was painted.
    int vignette_paints() const { return vignette_paints_; }
    int still_paints() const { return still_paints_; }
    const std::optional<ui::Texture>& still_layer() const { return still_; }

private:
    ui::TextureStore* store_;
    std::optional<ui::Texture> vignette_;
    std::optional<ui::Texture> still_;
    std::vector<float> size_key_;
    std::vector<float> glow_key_;
    std::array<std::uintptr_t, 3> glow_textures_{};
    int vignette_paints_ = 0;
    int still_paints_ = 0;
};

// The account chip at the top right with its "Linked as {}" tooltip, when
// it is due. Records "chip" and "chip.avatar" (the avatar spot's square).
void draw_account_chip(HostApp& app, ScreenContext& ctx, const ui::Rect& r);
// Where the account chip goes in the panel r (whether it is due or not).
Box account_chip_at(const HostApp& app, const ui::Rect& r);

// Each screen in its rectangle. Records "first_run", "home_card",
// "reachability_card", "dimming" and "settings_page". While the settings
// page is open, the cards' controls that it hides take no keyboard focus.
void place_screen_areas(HostApp& app, ScreenContext& ctx, const ui::Rect& r);

// ---- home card -------------------------------------------------------------------------

// The home card in its rectangle, top-down and centred: the content of
// draw_hosting_card in a part that scrolls with the wheel, and below it the
// repeated status line, always wholly in view (at most two lines, a longer
// text cut with "…" and shown whole as its hover text). Records
// "home_card.scroll" (the scrolling part), "home.logo", "home.title",
// "home.chip", "home.counts", "home.generate_link", "home.copied_line",
// "home.viewers_caption", "home.viewer.{i}" and "home.status".
void draw_home_panel(const Box& rect, HostApp& app, ScreenContext& ctx);
// Logo, title, chip, and while a session is up the counts, "Generate link"
// and the viewers (a viewer whose kick is under way disabled in its place).
void draw_hosting_card(HostApp& app, ScreenContext& ctx);

// ---- reachability card ---------------------------------------------------------------

// The card's frame around its content. Records "card.remote_access",
// "card.always_reachable", "card.status", "card.primary" and "card.gear";
// while the primary button is enabled also "card.primary.{action}" with
// the action's name (primary_action_name).
void draw_card_panel(const Box& rect, HostApp& app, ScreenContext& ctx);
void draw_reachability_card(HostApp& app, ScreenContext& ctx);
void draw_action_buttons(const CardValues& values, HostApp& app, ScreenContext& ctx);
// "sign_in", "make_reachable", "install_update", "make_unavailable"; empty
// for no action.
std::string primary_action_name(PrimaryAction action);

// ---- settings page -------------------------------------------------------------------

// The page in its rectangle: frame, header and the scrolling sections
// (at most the page height minus 56 high). Records "settings.done",
// "settings.autostart", "settings.debug_log", "settings.save_error",
// "settings.account_name", "settings.unlink", "settings.not_signed_in",
// "settings.desktop_shortcut", "settings.start_menu", "settings.update",
// "settings.rehost", "settings.phase", "settings.website", "settings.app_folder",
// "settings.uninstall", "settings.uninstall_yes", "settings.uninstall_cancel"
// and "settings.scroll" (the scrolling area); while the update button is
// enabled also "settings.update.install_update" or
// "settings.update.check_for_update". Esc closes the uninstall confirmation,
// or else the page.
void draw_settings_page(const Box& rect, HostApp& app, ScreenContext& ctx);
void draw_settings_header(HostApp& app, ScreenContext& ctx);
void draw_settings_done(HostApp& app, ScreenContext& ctx);
void draw_account_row(const std::string& name, HostApp& app, ScreenContext& ctx);
void draw_shortcut_toggles(HostApp& app, ScreenContext& ctx);
void draw_update_buttons(HostApp& app, ScreenContext& ctx);
void draw_about_section(ScreenContext& ctx);
void draw_uninstall_confirm(HostApp& app, ScreenContext& ctx);

// The "Unlink" button of the ACCOUNT row; a click is the local unlink.
void unlink_this_pc(HostApp& app, ScreenContext& ctx);

// ---- first-run screen ---------------------------------------------------------------

// The screen in its rectangle. Records "first_run.logo", "first_run.title", "first_run.desktop",
// "first_run.start_menu", "first_run.status" and "first_run.install".
void draw_first_run_screen(const Box& rect, HostApp& app, ScreenContext& ctx);
void draw_first_run_header(HostApp& app, ScreenContext& ctx);
// The "Install" button; a click runs the first-run install.
void run_first_run_install(HostApp& app, ScreenContext& ctx);

}  // namespace vorna::screens
