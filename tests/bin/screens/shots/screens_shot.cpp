// Opens the real window with the screens in a named state, built from fake
// seams: a clock that does not move (so the background stands still), a job
// starter that records instead of starting threads, and every folder the
// program reads in a temporary folder of its own.
//
//   vorna_screens_shot --state NAME --screenshot out.png [--frames N]
//       draws N frames (default 6), writes the last one to out.png and the
//       screens' rectangles to out.png.layout as the window's layout file
//       has them ("name x0 y0 x1 y1" per line, the part in view and
//       "clipped" for an item its region shows in part, nothing for one it
//       hides), then closes.
//   vorna_screens_shot --state NAME --seconds S [--clock real]
//       stays open for S seconds, repainting as the window does; with the
//       real clock the background moves (the idle benchmark).
//   vorna_screens_shot --state NAME --listing PATH [--frames N]
//       draws N frames without a window (a Dear ImGui context without a
//       renderer, of the window's size) and writes what a screen reader
//       reads of the last one to PATH: the model of the screen, a node a
//       line in reading order, indented by depth, with its role, name,
//       state and hover text. Exits 1, saying why, when a node has no name,
//       two nodes share an id, or Tab (pressed through the whole round and
//       once more) does not take the keyboard's ring through the focusable
//       controls in that order.
//   vorna_screens_shot --states
//       prints the names of the states, one a line.
//   --background direct
//       draws the whole background every frame instead of painting its
//       still parts once (the picture and the cost the layers are measured
//       against).
//   --minimise-after S [--restore-after S2]
//       with --seconds: the window minimises itself after S seconds (and
//       restores itself after S2); at the end it prints how many frames it
//       drew while minimised, how often its rules ran, how many
//       session-status polls they started (a hosting state polls every 4 s)
//       and how far apart, and how many frames it drew once restored. The
//       device link is stored for the poll.
//
// States: first_run, home_unlinked, home_linked, hosting (four viewers),
// hosting_one (one viewer, an invite just copied), hosting_kicked (four
// viewers, the first one's kick reported and its row held until the next
// list), hosting_small (four viewers at the smallest window, 520 x 460,
// with a status line longer than two lines), hosting_small_end (that with
// the home card scrolled to its end), settings, settings_up_to_date,
// settings_newer_build and settings_check_failed (the settings page scrolled
// to UPDATES after a Check for update whose report said the same version, a
// newer one, or no service), chip_initials, chip_avatar, chip_greek and
// chip_cyrillic (account names in those scripts), sign_in_no_browser (a
// sign-in whose browser did not open: "Copy sign-in link"),
// service_unreachable (hosting after three failed session-status polls),
// focus_ring (home_linked after three presses of Tab: the keyboard's ring on
// the primary button) and uninstall_confirm (the settings page scrolled to
// REMOVE, its confirmation open).

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bin/app/frame_update.h"
#include "bin/app/handlers.h"
#include "bin/app/job_control.h"
#include "bin/app/job_pump.h"
#include "bin/app/startup.h"
#include "bin/frame.h"
#include "bin/ui/app_frame.h"
#include "bin/ui/headless.h"
#include "bin/ui/screen_model.h"
#include "bin/ui/style.h"
#include "bin/ui/toolkit.h"
#include "jobs/threads.h"
#include "platform/env.h"
#include "platform/random.h"
#include "platform/utf8.h"
#include "store/device_link.h"
#include "store/markers.h"

namespace {

namespace fs = std::filesystem;
using namespace vorna;

struct Options {
    std::string state = "home_linked";
    std::optional<std::string> screenshot;
    std::optional<std::string> listing;
    int frames = 6;
    double seconds = -1;
    bool real_clock = false;
    bool direct_background = false;  // every frame draws the whole background
    double minimise_after = -1;      // seconds; the window minimises itself then
    double restore_after = -1;       // seconds; and restores itself then
};

constexpr const char* STATES[] = {"first_run",           "home_unlinked",        "home_linked",
                                  "hosting",             "hosting_one",          "hosting_kicked",
                                  "hosting_small",       "hosting_small_end",    "settings",
                                  "settings_up_to_date", "settings_newer_build", "settings_check_failed",
                                  "chip_initials",       "chip_avatar",          "chip_greek",
                                  "chip_cyrillic",       "sign_in_no_browser",   "service_unreachable",
                                  "focus_ring",          "uninstall_confirm"};

bool known_state(const std::string& s) {
    for (const char* k : STATES) {
        if (s == k) return true;
    }
    return false;
}

// The colour of the avatar the chip_avatar state shows: 64 x 32, opaque.
RgbaImage avatar_image() {
    RgbaImage img;
    img.width = 64;
    img.height = 32;
    img.pixels.resize(64 * 32 * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = 200;
        img.pixels[i + 1] = 60;
        img.pixels[i + 2] = 120;
        img.pixels[i + 3] = 255;
    }
    return img;
}

// A private tree for every folder the program reads and writes.
class Sandbox {
public:
    const fs::path& root() const { return root_; }
    Sandbox() {
        // A fresh folder with a random name; creating it fails when it exists.
        unsigned char bytes[8] = {};
        std::error_code ec;
        bool made = false;
        for (int attempt = 0; attempt < 16 && !made; ++attempt) {
            if (!random_bytes(bytes, sizeof bytes)) break;
            std::string name = "vorna-shot-";
            for (unsigned char b : bytes) {
                static constexpr char kHex[] = "0123456789abcdef";
                name += kHex[b >> 4];
                name += kHex[b & 15];
            }
            root_ = fs::temp_directory_path() / name;
            made = fs::create_directory(root_, ec);
        }
        if (!made) {
            std::fprintf(stderr, "could not create a temporary folder\n");
            std::exit(1);
        }
        for (const char* name : {"LocalAppData", "ProgramData", "AppData", "Temp", "Profile", "Windows", "seal-user",
                                 "seal-machine"}) {
            fs::create_directories(root_ / name);
        }
        env_set("LOCALAPPDATA", (root_ / "LocalAppData").string());
        env_set("ProgramData", (root_ / "ProgramData").string());
        env_set("APPDATA", (root_ / "AppData").string());
        env_set("TEMP", (root_ / "Temp").string());
        env_set("TMP", (root_ / "Temp").string());
        env_set("USERPROFILE", (root_ / "Profile").string());
        // No Windows tools: nothing this program runs can touch the machine.
        env_set("SystemRoot", (root_ / "Windows").string());
        env_set("WINDIR", (root_ / "Windows").string());
        env_set("VORNA_SEAL_USER_DIR", (root_ / "seal-user").string());
        env_set("VORNA_SEAL_MACHINE_DIR", (root_ / "seal-machine").string());
        env_unset("TARKO_BASE_URL");
        env_unset("TARKO_HOST_GUI_LOG");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

private:
    fs::path root_;
};

// The report of the check a settings_* state's click started, as the
// update job sends it.
JobReport settings_check_report(const std::string& state) {
    JobReport r;
    r.from_update_job = true;
    if (state == "settings_check_failed") {
        r.text =
            "Cannot reach VornaLink (tried public + fallbacks). Check internet / https://vornalink.example.com — or "
            "set TARKO_BASE_URL. Last tries: https://vornalink.example.com/api/tarko/public/agent-version.";
        r.status = "Could not check for updates";
        return r;
    }
    r.check_passed = true;
    r.base = "https://vornalink.example.com";
    if (state == "settings_newer_build") {
        r.text = "Update available · server v0.5.64 · this app v0.5.63 · https://vornalink.example.com";
        r.status = "Update available";
        r.update_available = true;
    } else {
        r.text = "Up to date · v0.5.63 · agent v0.5.63 · https://vornalink.example.com";
        r.status = "Up to date";
    }
    return r;
}

// The state's fields on top of what start-up built.
void dress(HostApp& app, const std::string& state, const RecordingJobStarter& jobs) {
    // Start-up's version check is recorded, never run: forget it, so the
    // window is idle and no automatic check is due for 1800 s.
    drain_job_events(app);
    app.release_busy();
    app.phase_text.clear();
    app.last_update_check = app.now();
    app.version_ok = true;
    if (state == "sign_in_no_browser") {
        // Sign in clicked; the job's note and the page its browser did not
        // open arrive as the job sends them.
        start_sign_in(app);
        drain_job_events(app);  // its JobStarted
        apply_job_msg(app, status_note("Sign in with Quorvex in the browser…"));
        apply_job_msg(app, SignInPage{"http://127.0.0.1:8085/pair/pair-0123456789"});
        return;
    }
    if (state == "first_run" || state == "home_unlinked") return;

    app.signed_in = true;
    app.display_name = state == "chip_initials"   ? "ßara Lind"
                       : state == "chip_greek"    ? "Ελένη Κ."
                       : state == "chip_cyrillic" ? "Иван Петров"
                                                  : "Ann Example";
    app.avatar_url = "https://cdn.discordapp.com/avatars/1/ann.png";
    if (state.starts_with("hosting")) {
        app.session_hosting = true;
        app.active_code = "K7Q2XD";
        app.viewer_url = "https://vornalink.example.com/v/K7Q2XD";
        app.viewers = {ViewerInfo{"1001", "Mia", ""}, ViewerInfo{"1002", "Jonas", ""},
                       ViewerInfo{"1003", "Leonie Hartmann", ""}, ViewerInfo{"1004", "", ""}};
        app.current_viewers = 4;
        app.total_viewers = 6;
        app.peak_viewers = 4;
        app.status_text = "Kicked Lea";
        if (state == "hosting_one") {
            app.viewers.resize(1);
            app.current_viewers = 1;
            app.status_text = "Single-use invite copied · ~30m";
        } else if (state == "hosting_kicked") {
            // Mia's kick reported; her row stays until the next viewer list.
            app.held_viewer_rows.push_back(HostApp::HeldViewerRow{"1001", 0, app.next_job_id});
            app.status_text = "Kicked Mia";
        } else if (state.starts_with("hosting_small")) {
            app.status_text =
                "Could not create invite: Failed to connect to vornalink.example.com port 443 after 10004 ms: "
                "Couldn't connect to server (the proxy at 10.20.30.40:3128 refused the connection)";
        }
    }
    if (state.starts_with("settings")) app.settings_open = true;
    if (state == "uninstall_confirm") {
        app.settings_open = true;
        app.uninstall_confirm_open = true;
    }
    if (state.starts_with("settings_")) {
        // Check for update, clicked; the first frame applies its report.
        update_button_clicked(app, update_button(app));
        if (auto check = jobs.last(THREAD_UPDATE)) app.job_tx.tagged(check->tag).send(settings_check_report(state));
    }
    if (state == "service_unreachable") {
        app.session_hosting = true;
        app.active_code = "K7Q2XD";
        app.viewer_url = "https://vornalink.example.com/v/K7Q2XD";
        app.total_viewers = 2;
        app.peak_viewers = 1;
        app.status_text = "This PC is reachable";
        for (int i = 0; i < 3; ++i) apply_job_msg(app, SessionStatsFailed{});
    }
}

class ShotApp final : public ui::App {
public:
    // Without a store the background is drawn whole each frame; without the
    // job starter the polls are not counted.
    ShotApp(HostApp app, Options options, ui::TextureStore* layers = nullptr,
            std::shared_ptr<RecordingJobStarter> jobs = nullptr)
        : app_(std::move(app)),
          options_(std::move(options)),
          hooks_(screens::screen_hooks({&layout_, nullptr, nullptr, options_.direct_background ? nullptr : layers})),
          jobs_(std::move(jobs)) {}

    void update(ui::Frame& frame) override {
        ++frames_;
        if (unseen_runs_ > 0) ++(restored_ ? frames_after_restore_ : frames_while_minimised_);
        if (options_.minimise_after >= 0 && !minimised_ && frame.time() >= options_.minimise_after) {
            minimised_ = true;
            frame.minimise();
        }
        ui::ToolkitFrame adapted(frame);
        if (options_.state == "chip_avatar" && !app_.avatar_texture) {
            app_.avatar_texture = adapted.upload_texture("vornalink-account-avatar", avatar_image());
            app_.avatar_texture_url = app_.avatar_url;
        }
        update_frame(app_, adapted, hooks_);
        if (options_.state == "hosting_small_end") scroll_to_end("##home_card");
        if (options_.state.starts_with("settings_") || options_.state == "uninstall_confirm") {
            scroll_to_end("##settings_scroll");
        }
        if (options_.state == "focus_ring") press_tab_three_times();

        const bool last = options_.screenshot ? frames_ >= options_.frames + 1
                                              : options_.seconds >= 0 && frame.time() >= options_.seconds;
        if (options_.screenshot && frames_ == options_.frames) {
            frame.save_screenshot(*options_.screenshot);
            // In the picture's pixels, as the checker reads them.
            const float pixels = ImGui::GetIO().DisplayFramebufferScale.x;
            if (auto written = layout_.write(*options_.screenshot + ".layout", pixels); !written) {
                std::fprintf(stderr, "%s\n", written.error().c_str());
            }
        }
        end_polls(frame.time());
        if (last) finish(frame);
    }

    // Minimised: the rules alone, the polls they start counted.
    void update_unseen(ui::Frame& frame) override {
        ++unseen_runs_;
        ui::ToolkitFrame adapted(frame);
        run_frame_rules(app_, adapted, hooks_);
        end_polls(frame.time());
        if (options_.restore_after >= 0 && !restored_ && frame.time() >= options_.restore_after) {
            restored_ = true;
            frame.restore();
        }
        if (options_.seconds >= 0 && frame.time() >= options_.seconds) finish(frame);
    }

private:
    void finish(ui::Frame& frame) {
        // The exit hook's stop on window close is the real program's
        // business, not a picture's.
        app_.shutting_down = true;
        frame.request_close();
        if (options_.screenshot) return;
        std::fprintf(stderr, "frames: %d in %.1f s\n", frames_, frame.time());
        if (options_.minimise_after < 0) return;
        double gaps = 0;
        for (std::size_t i = 1; i < polls_while_minimised_.size(); ++i) {
            gaps += polls_while_minimised_[i] - polls_while_minimised_[i - 1];
        }
        const std::size_t n = polls_while_minimised_.size();
        std::fprintf(stderr,
                     "minimised: %d frames drawn, %d rule runs, %zu session-status polls, %.2f s apart on "
                     "average; %d frames drawn after restoring\n",
                     frames_while_minimised_, unseen_runs_, n, n > 1 ? gaps / static_cast<double>(n - 1) : 0.0,
                     frames_after_restore_);
    }

    // The session-status polls the rules started end at once, so the next
    // one is started when it is due; those of the minimised window are
    // timed.
    void end_polls(double now) {
        if (!jobs_) return;
        const auto& starts = jobs_->starts();
        for (; polls_seen_ < starts.size(); ++polls_seen_) {
            if (starts[polls_seen_].thread != THREAD_STATS) continue;
            jobs_->end(polls_seen_);
            if (unseen_runs_ > 0 && !restored_) polls_while_minimised_.push_back(now);
        }
    }

    // Tab down in frames 1, 3 and 5, up between: the next frames start
    // with a press each, so frame 6 shows the ring on the third control.
    void press_tab_three_times() const {
        ImGuiIO& io = ImGui::GetIO();
        const int tab = io.KeyMap[ImGuiKey_Tab];
        if (tab >= 0) io.KeysDown[tab] = frames_ <= 5 && frames_ % 2 == 1;
    }

    // The scrolling region of that name as far down as the wheel would take
    // it, from the next frame on.
    static void scroll_to_end(const char* region) {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::strstr(window->Name, region) != nullptr) ImGui::SetScrollY(window, window->ScrollMax.y);
        }
    }

    HostApp app_;
    Options options_;
    screens::LayoutLog layout_;
    ScreenHooks hooks_;
    std::shared_ptr<RecordingJobStarter> jobs_;
    int frames_ = 0;
    bool minimised_ = false;
    bool restored_ = false;
    int unseen_runs_ = 0;
    int frames_while_minimised_ = 0;
    int frames_after_restore_ = 0;
    std::size_t polls_seen_ = 0;
    std::vector<double> polls_while_minimised_;
};

// What is wrong with the model of the last frame, one line each: a node
// without a name, an id twice.
std::vector<std::string> model_faults(const a11y::Snapshot& s) {
    std::vector<std::string> faults;
    std::map<std::string, int> ids;
    for (const a11y::Node& n : s.nodes) {
        if (n.name.empty()) faults.push_back("no name: " + std::string(ui::role_name(n.role)) + " " + n.id);
        if (++ids[n.id] == 2) faults.push_back("two nodes with the id " + n.id);
    }
    return faults;
}

// The ids of the focusable nodes, in the model's order.
std::vector<std::string> focusable_ids(const a11y::Snapshot& s) {
    std::vector<std::string> out;
    for (const a11y::Node& n : s.nodes) {
        if (n.state.focusable) out.push_back(n.id);
    }
    return out;
}

std::string focused_id(const a11y::Snapshot& s) {
    return s.focus < 0 ? std::string() : s.nodes[static_cast<std::size_t>(s.focus)].id;
}

// The state drawn in a window-sized Dear ImGui context without a renderer:
// the listing of its last frame, then a round of Tab.
int write_listing(ui::HeadlessUi& headless, HostApp app, const Options& options, const fs::path& sandbox) {
    ShotApp shot(std::move(app), options);
    const auto frame = [&] { headless.bare_frame([&](ui::Frame& f) { shot.update(f); }); };
    for (int i = 0; i < options.frames; ++i) frame();
    const a11y::Snapshot snapshot = ui::screen_model_snapshot(headless.context());
    std::vector<std::string> faults = model_faults(snapshot);

    // Tab from where the ring is (or from nothing: the first control) round
    // all the focusable controls and once more, after a frame that sees the
    // state's own keys up.
    frame();
    const std::vector<std::string> order = focusable_ids(snapshot);
    const std::string at = focused_id(snapshot);
    const auto start = std::find(order.begin(), order.end(), at);
    std::size_t next = start == order.end() ? 0 : static_cast<std::size_t>(start - order.begin()) + 1;
    for (std::size_t press = 0; press <= order.size() && !order.empty(); ++press) {
        headless.key_down(ImGuiKey_Tab, true);
        frame();
        headless.key_down(ImGuiKey_Tab, false);
        frame();
        const std::string want = order[next % order.size()];
        const std::string got = focused_id(ui::screen_model_snapshot(headless.context()));
        if (got != want) {
            faults.push_back("Tab " + std::to_string(press + 1) + " took the ring to \"" + got + "\", not \"" + want +
                             "\" (the reading order)");
            break;
        }
        ++next;
    }

    // The temporary folder's name changes from run to run (the App folder's
    // hover text shows it).
    std::string listing = ui::model_listing(snapshot);
    const std::string root = path_utf8(sandbox);
    for (std::size_t at = listing.find(root); at != std::string::npos; at = listing.find(root, at)) {
        listing.replace(at, root.size(), "$SANDBOX");
    }
    std::ofstream out(*options.listing, std::ios::binary | std::ios::trunc);
    out << listing;
    out.flush();
    if (!out) faults.push_back("the listing could not be written to " + *options.listing);
    for (const std::string& f : faults) std::fprintf(stderr, "%s: %s\n", options.state.c_str(), f.c_str());
    return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--state") == 0 && has_value) {
            options.state = argv[++i];
        } else if (std::strcmp(argv[i], "--screenshot") == 0 && has_value) {
            options.screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--frames") == 0 && has_value) {
            options.frames = std::max(2, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && has_value) {
            options.seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--clock") == 0 && has_value) {
            options.real_clock = std::strcmp(argv[++i], "real") == 0;
        } else if (std::strcmp(argv[i], "--listing") == 0 && has_value) {
            options.listing = argv[++i];
        } else if (std::strcmp(argv[i], "--states") == 0) {
            for (const char* state : STATES) std::printf("%s\n", state);
            return 0;
        } else if (std::strcmp(argv[i], "--background") == 0 && has_value) {
            options.direct_background = std::strcmp(argv[++i], "direct") == 0;
        } else if (std::strcmp(argv[i], "--minimise-after") == 0 && has_value) {
            options.minimise_after = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--restore-after") == 0 && has_value) {
            options.restore_after = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s --state NAME (--screenshot PATH [--frames N] | --seconds S [--clock real] | "
                         "--listing PATH [--frames N]) [--background direct] [--minimise-after S [--restore-after S]]"
                         " | --states\n",
                         argv[0]);
            return 2;
        }
    }
    if (!known_state(options.state)) {
        std::fprintf(stderr, "unknown state %s\n", options.state.c_str());
        return 2;
    }

    Sandbox sandbox;
    if (options.state != "first_run") write_setup_marker(true, true, "");
    if (options.state.starts_with("settings_") || options.minimise_after >= 0) {
        // The check's report refreshes the account header from the stored
        // link: these states keep theirs there. A hosting window's
        // session-status poll reads its credentials from there too.
        DeviceLink link;
        link.set("device_id", "device-0001");
        link.set("device_secret", "secret-0123456789abcdef");
        link.set("base", "https://vornalink.example.com");
        link.set("username", "Ann Example");
        link.set("avatar_url", "https://cdn.discordapp.com/avatars/1/ann.png");
        if (auto saved = save_link_and_export(link); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
    }
    auto jobs = std::make_shared<RecordingJobStarter>();
    AppSeams seams{options.real_clock ? std::shared_ptr<AppClock>(std::make_shared<SystemClock>())
                                      : std::shared_ptr<AppClock>(std::make_shared<ManualClock>()),
                   jobs};

    ui::WindowOptions window = window_options();
    if (options.state.starts_with("hosting_small")) window.inner_size = window.min_inner_size;
    if (options.listing) {
        ui::HeadlessUi headless(window.inner_size);
        ui::CreationContext creation{headless.context(), &headless.textures(), nullptr};
        HostApp app = new_host_app(HeldResource{}, creation, seams);
        headless.build_fonts();  // the brand style's, as the window uploads them
        dress(app, options.state, *jobs);
        return write_listing(headless, std::move(app), options, sandbox.root());
    }
    auto result = ui::run_native(
        "VornaLink", window, [&](ui::CreationContext& ctx) -> std::unique_ptr<ui::App> {
            HostApp app = new_host_app(HeldResource{}, ctx, seams);
            dress(app, options.state, *jobs);
            return std::make_unique<ShotApp>(std::move(app), options, ctx.textures, jobs);
        });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
