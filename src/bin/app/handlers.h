// What every button and switch of the screens does, and the rules that
// decide what they show, as plain functions of HostApp: the home card
// (status chip, counts, "Generate link", the viewer buttons, the repeated
// status line), the reachability card (its two switches, the status line,
// the primary button and the gear) and the settings page (its switches and
// buttons, the settings summary, the uninstall). The screens only lay out
// and call these; tests call them without drawing.
//
// A failed save of the host settings is reported ("Settings not saved: {}"
// in the status line, shown on the settings page) and the switch that caused
// it goes back to its stored value, so the window never shows a setting the
// streamer does not read.
//
// Threads: main thread only. Jobs start through start_window_job with owned
// copies of what they need.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bin/app/frame_adapter.h"
#include "bin/app/host_app.h"
#include "jobs/job_msg.h"
#include "platform/result.h"
#include "store/host_config.h"

namespace vorna {

// ---- home card ---------------------------------------------------------------------

enum class HomeChip { Reachable, SignedIn, SignIn };

// Reachable while the session is suspected; else Signed in; else Sign in.
HomeChip home_chip(const HostApp& app);
std::string_view home_chip_text(HomeChip chip);

// "Watching {}  ·  Total {}  ·  Peak {}".
std::string counts_line(const HostApp& app);

// link_copied_until is set and now is before it.
bool link_just_copied(const HostApp& app);

// The "Generate link" button as it shows this frame: in flight beats just
// copied for the label and the hover text; the colours follow just copied
// alone; enabled only while no invite is in flight.
struct InviteButton {
    std::string label;
    std::string hover;
    bool copied_look = false;
    bool enabled = true;
};
InviteButton invite_button(const HostApp& app);

// A click on "Generate link": the first refusal that applies ("Sign in
// first", "Make reachable first, then Generate link", "Sign in first" for a
// link that does not load, "Device link incomplete — sign in again"), else
// the mint-invite job on "vorna-mint-invite" with the link's base (or
// base_url) without trailing "/".
void generate_link_clicked(HostApp& app);

// The name a viewer's button shows: username, or user_id when it is empty.
std::string viewer_name(const ViewerInfo& viewer);

// A click on a viewer's button: the kick job on "vorna-kick", or the
// refusal "Not linked — sign in first" / "Device link incomplete". A viewer
// whose row is held is not kicked again.
void kick_viewer_clicked(HostApp& app, std::string_view user_id);

// One press removes at most one viewer. A kicked viewer's row is held: it
// keeps its place in `viewers`, disabled, whatever lists arrive, until a list
// asked for after the kick's result (the job pump's side), so that the next
// press there (the second click of a double click) cannot land on a viewer
// who would move up into it.
bool viewer_row_held(const HostApp& app, std::string_view user_id);

// The status line the home card repeats under its content, or nothing when
// one of its rules hides it (empty, update-related, "Signed in…", "Ready",
// the always-reachable texts while Always reachable is on, the settings
// page open). STREAMER_STOPPED is not update-related here, and while hosting
// goes on without a streamer (streamer_not_running) the line says
// STREAMER_NOT_RUNNING whatever the status line holds.
std::optional<std::string> home_status_line(const HostApp& app);

// ---- reachability card --------------------------------------------------------------

// The five values the card takes once per frame, before any click.
struct CardValues {
    bool working = false;           // busy or worker_running
    bool suspected = false;         // the session-suspected rule
    bool always = false;            // always_reachable_for_account
    bool hosting_manually = false;  // suspected and not always
    bool update_known = false;      // update_available
};
CardValues card_values(const HostApp& app);

// The card's status line by the first rule that applies; nothing when an
// update is known and no earlier rule applies. While a sign-in's page is
// held because the browser did not open, the line says so
// (SIGN_IN_BROWSER_FAILED), as the status line does; while Make
// unavailable's job runs or waits for the worker it says "Stopping…".
std::optional<std::string> card_status_line(const CardValues& v, const HostApp& app);
inline constexpr std::string_view SIGN_IN_BROWSER_FAILED = "The browser did not open — copy the sign-in link.";

// "Let viewers remote access": flips allow_remote_control and saves.
void remote_access_clicked(HostApp& app);

// The "Always reachable for this account" switch: its hover text, and
// whether it can be changed (signed in, and either on or nothing working).
std::string_view always_reachable_hover(const HostApp& app);
bool always_reachable_enabled(const CardValues& v, const HostApp& app);

// A click on that switch: switching on (autostart too, the startup shortcut,
// Make reachable when the last check passed with no update) or off (the
// startup shortcut follows "Open when Windows starts" again, and the PC is
// made unavailable now or once the worker is free). Ignored while the
// switch cannot be changed.
void always_reachable_clicked(HostApp& app);

// The one primary button of the window. While a sign-in's page is held
// (the browser did not open) and the PC is not linked, it is "Copy sign-in
// link", enabled also while the sign-in keeps the worker busy.
enum class PrimaryKind { MakeUnavailable, AlwaysOn, Accent };
enum class PrimaryAction { None, MakeUnavailable, InstallUpdate, MakeReachable, SignIn, CopySignInLink };
struct PrimaryButton {
    PrimaryKind kind = PrimaryKind::Accent;
    std::string label;
    std::string hover;
    bool enabled = true;
    bool amber = false;  // the accent button's amber colours
    PrimaryAction action = PrimaryAction::None;
};
PrimaryButton primary_button(const CardValues& v, const HostApp& app);

// Runs the button's action (nothing for a disabled one); "Copy sign-in
// link" copies through the frame (nothing without one).
void primary_button_clicked(HostApp& app, const PrimaryButton& button, FrameAdapter* frame = nullptr);

// "Copy sign-in link": the held sign-in page onto the clipboard through this
// frame's output, "Sign-in link copied — paste it into a browser" in the
// status line. The log says only that it was copied.
void copy_sign_in_link_clicked(HostApp& app, FrameAdapter& frame);

// "Install update" (action row and settings page): go_live_pending off,
// stay_offline on, then request_apply.
void install_update_clicked(HostApp& app);

// The gear: flips settings_open (closing forgets the page's check outcome).
void gear_clicked(HostApp& app);

// ---- settings page ----------------------------------------------------------------

// "viewers can remote access when connected" or "view-only when connected
// (no relaunch needed)", then " · always reachable for your account" while
// that setting is on.
std::string settings_summary(const HostConfig& config);

// The status line's prefix of a failed save.
inline constexpr std::string_view SETTINGS_NOT_SAVED = "Settings not saved: ";

// Saves config; on success the summary becomes the status line and the
// result is true. On failure the status line reads "Settings not saved: {}"
// with the error, the line is logged, and the result is false: the caller
// puts the setting it changed back.
bool save_host_settings_status(HostApp& app);

// Whether the status line reports a failed save (the settings page shows it).
bool settings_save_failed(const HostApp& app);

// "Open when Windows starts": flips autostart, saves, then the quiet startup
// shortcut job on "vorna-startup-lnk" with the new value.
void autostart_clicked(HostApp& app);

// "Debug log": flips gui_log_on, the process-wide log switch and debug_log
// together, and saves.
void debug_log_clicked(HostApp& app);

// "Done": closes the page and the uninstall confirmation. Closing the page
// (here or with the gear) forgets the outcome of the check it started.
void settings_done_clicked(HostApp& app);

// Esc on the open page: closes the uninstall confirmation when it is open,
// else the page.
void settings_escape_pressed(HostApp& app);

// The ACCOUNT row's name: display_name, or "Linked" when it is empty.
std::string account_row_name(const HostApp& app);

// "Desktop shortcut" and "Start Menu": their jobs, which report through a
// status note.
void desktop_shortcut_clicked(HostApp& app);
void start_menu_shortcut_clicked(HostApp& app);

// The UPDATES row's first button.
struct UpdateButton {
    std::string label;
    std::string hover;
    bool enabled = true;
    bool installs = false;  // Install update, else Check for update
};
UpdateButton update_button(const HostApp& app);
// Check for update here is the one check whose outcome the page shows
// (settings_check_job); Install update is install_update_clicked.
void update_button_clicked(HostApp& app, const UpdateButton& button);

// "Re-host": shown while signed in, enabled while not busy and no streamer
// is seen; a click is Make reachable.
bool rehost_shown(const HostApp& app);
bool rehost_enabled(const HostApp& app);
void rehost_clicked(HostApp& app);

// The UPDATES phase line: the outcome of the check the page started, while
// the phase line is still the one its report left ("Up to date (v0.5.63)",
// "A newer build is available." in amber, or the failure's text in red);
// else phase_text unless empty or update-related; else "A newer build is
// available." (amber) while an update is known.
struct PhaseLine {
    std::string text;
    bool amber = false;
    bool failed = false;
};
std::optional<PhaseLine> settings_phase_line(const HostApp& app);

// "Open website": the built-in service base followed by "/".
std::string website_url();
void open_website_clicked();

// "App folder": its hover text (the data folder), and the click: the folder
// is created and opened in Explorer from the Windows folder; failures are
// ignored.
std::string app_folder_text();
void app_folder_clicked();

// The uninstall: "Uninstall VornaLink" opens the confirmation, "Cancel"
// closes it, "Yes, uninstall" runs the uninstall on this thread.
using Uninstaller = std::function<Result<void>(std::string_view base)>;
void uninstall_clicked(HostApp& app);
void uninstall_cancelled(HostApp& app);
// shutting_down while it runs; "Uninstalling…" on success; on an error
// shutting_down and the confirmation cleared and "Uninstall failed: {}".
void uninstall_confirmed(HostApp& app, const Uninstaller& uninstall);
void uninstall_confirmed(HostApp& app);  // with clean_uninstall

// ---- first-run screen ------------------------------------------------------------

// The status the first-run screen shows: only "Setup failed…" (red) and
// "Installing…" texts.
struct FirstRunStatus {
    std::string text;
    bool failed = false;
};
std::optional<FirstRunStatus> first_run_status(const HostApp& app);

}  // namespace vorna
