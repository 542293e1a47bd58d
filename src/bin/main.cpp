// VornaLink.exe: the entry point of the window program.
//
// app_main takes the single-instance lock (a second start shows the
// "already running" message and ends with exit code 0), then hands the
// toolkit's runner the window options and the creator that owns the lock.
// After the runner the process ends with 0, or with 1 and "Error: {…}" on
// standard error when the runner failed.
//
// The stop on window close runs on every way out that can still run it: the
// close button and the toolkit's exit hook (the frame rules), a frame or the
// exit hook that failed (the runner calls the hook and then reports), an
// application object dropped without its hook, and the system's stop
// signals, which close the window as its close button would.
//
// VORNA_FRAME_TIMES names a file that gets one line per frame drawn (none
// while the window is minimised): the time the frame callback took in
// milliseconds, followed by " close" on the frame that handled the close
// request (it runs the stop on window close), and a last line "exit {ms}"
// for the exit hook. VORNA_FIRST_FRAME_FILE names a
// file that gets the steady clock's reading in nanoseconds once the first
// frame is on the screen (the start-up benchmark). VORNA_LAYOUT_FILE names
// a file that holds the rectangles of the screens' items of the latest frame
// as they are on the screen after scrolling ("name x0 y0 x1 y1" per line in
// the window's screen coordinates, which are pixels on Windows and X11 also
// on a scaled display; an item its region shows only in part has the part in
// view and the word "clipped" after it, one hidden wholly is left out; the
// control with the keyboard's focus ring once more as "focus.{name}";
// rewritten through a temporary file whenever they change), so end-to-end
// runs click where the items really are, and only on what a click reaches.
//
// Start-up work that the first frame does not need stays off its road: the
// fonts bake on a thread of their own while the window is made, and the jobs
// start-up asks for wait at a gate until the first frame is on the screen.
//
// Threads: main thread; the stop-signal watcher only raises a flag; the font
// bakes ("vorna-fonts"): the first ends before the window's toolkit context
// is made, a later one (the window moved to a monitor of another scale)
// touches nothing of the toolkit and hands its pixels to the main thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bin/app/instance_lock.h"
#include "bin/frame.h"
#include "bin/screens/context.h"
#include "bin/ui/style.h"
#include "bin/ui/toolkit.h"
#include "platform/env.h"
#include "platform/stop_signals.h"

namespace vorna {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The error as a quoted text with its control characters, quotes and
// backslashes escaped: the debug form of a message.
std::string debug_form(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// A file named by an environment variable, opened for writing; none when the
// variable is unset or empty or the file cannot be made.
struct OptionalFile {
    std::FILE* f = nullptr;
    explicit OptionalFile(const char* variable) {
        const auto path = env_usable(variable);
        if (path && !path->empty()) f = std::fopen(path->c_str(), "wb");
    }
    ~OptionalFile() {
        if (f != nullptr) std::fclose(f);
    }
    OptionalFile(const OptionalFile&) = delete;
    OptionalFile& operator=(const OptionalFile&) = delete;
};

double ms_since(SteadyClock::time_point from) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - from).count();
}

// What the entry point wraps around the window's application object: the
// exit hook also when the object goes without it, the frame times and the
// first-frame stamp when asked for, and the gate of the jobs, opened once the
// first frame is on the screen (or the window's rules first run minimised,
// or at the exit hook, whichever comes first).
// The screens' rectangles of the latest frame, for VORNA_LAYOUT_FILE.
struct LayoutFile {
    std::filesystem::path path;
    screens::LayoutLog log;
    std::map<std::string, screens::LayoutItem, std::less<>> written;
    float written_scale = 1.0f;

    static std::shared_ptr<LayoutFile> from_environment() {
        const auto path = env_usable("VORNA_LAYOUT_FILE");
        if (!path || path->empty()) return nullptr;
        auto file = std::make_shared<LayoutFile>();
        file->path = *path;
        return file;
    }

    // The rectangles are points; the file has them in screen coordinates.
    void write_when_changed(float screen_per_point) {
        if (log.all() == written && screen_per_point == written_scale) return;
        std::filesystem::path tmp = path;
        tmp += ".tmp";
        if (!log.write(tmp, screen_per_point)) return;
        std::error_code ec;
        std::filesystem::rename(tmp, path, ec);
        if (!ec) {
            written = log.all();
            written_scale = screen_per_point;
        }
    }
};

class EntryApp final : public ui::App {
public:
    EntryApp(std::unique_ptr<ui::App> inner, std::shared_ptr<LayoutFile> layout, std::shared_ptr<JobGate> jobs)
        : inner_(std::move(inner)),
          layout_(std::move(layout)),
          jobs_(std::move(jobs)),
          frame_times_("VORNA_FRAME_TIMES"),
          first_frame_("VORNA_FIRST_FRAME_FILE") {}

    ~EntryApp() override {
        if (exited_) return;
        try {
            on_exit();
        } catch (...) {
            // Nothing more can be done on this way out.
        }
    }

    void update(ui::Frame& frame) override {
        const auto started = SteadyClock::now();
        if (layout_) layout_->log.clear();
        inner_->update(frame);
        if (layout_) layout_->write_when_changed(frame.screen_per_point());
        if (frame_times_.f != nullptr) {
            std::fprintf(frame_times_.f, "%.3f%s\n", ms_since(started), frame.close_requested() ? " close" : "");
            std::fflush(frame_times_.f);
        }
    }

    // Nothing is drawn: no frame time, no new layout. A window that starts
    // minimised draws no first frame: its jobs start with its first rules.
    void update_unseen(ui::Frame& frame) override {
        jobs_->open();
        inner_->update_unseen(frame);
    }

    void on_exit() override {
        if (exited_) return;
        exited_ = true;
        jobs_->open();
        const auto started = SteadyClock::now();
        inner_->on_exit();
        if (frame_times_.f != nullptr) {
            std::fprintf(frame_times_.f, "exit %.3f\n", ms_since(started));
            std::fflush(frame_times_.f);
        }
    }

    void on_presented() override {
        inner_->on_presented();
        if (presented_) return;
        presented_ = true;
        if (first_frame_.f != nullptr) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
            std::fprintf(first_frame_.f, "%lld\n", static_cast<long long>(ns));
            std::fflush(first_frame_.f);
        }
        jobs_->open();
    }

private:
    std::unique_ptr<ui::App> inner_;
    std::shared_ptr<LayoutFile> layout_;
    std::shared_ptr<JobGate> jobs_;
    OptionalFile frame_times_;
    OptionalFile first_frame_;
    bool exited_ = false;
    bool presented_ = false;  // the first frame is on the screen
};

}  // namespace

int app_main() {
    // Before any other thread starts, so that every thread leaves the stop
    // signals to the watcher.
    auto close_request = std::make_shared<std::atomic<bool>>(false);
    watch_stop_signals([close_request] { close_request->store(true); });

    auto lock = single_instance_lock();
    if (!lock) {
        show_already_running();
        return 0;
    }

    ui::WindowOptions options = window_options();
    // The fonts bake while the window is being made.
    options.bake_fonts = [](float pixels_per_point) { return ui::FontBake::start_brand(pixels_per_point); };
    options.close_request = close_request;
    std::shared_ptr<LayoutFile> layout = LayoutFile::from_environment();
    screens::ScreenOptions screen_options;
    if (layout) screen_options.layout = &layout->log;
    // Jobs asked for before the first frame is on the screen start with it.
    auto jobs = std::make_shared<JobGate>();
    ui::AppCreator window = app_creator(std::move(*lock), AppSeams::system(jobs), screen_options);
    Result<void> ran = make_error("window: not run");
    try {
        ran = ui::run_native("VornaLink", options,
                             [window = std::move(window), layout,
                              jobs](ui::CreationContext& ctx) mutable -> std::unique_ptr<ui::App> {
                                 std::unique_ptr<ui::App> app = window(ctx);
                                 window = nullptr;  // a creator runs once
                                 if (!app) return nullptr;
                                 return std::make_unique<EntryApp>(std::move(app), layout, jobs);
                             });
    } catch (const std::exception& e) {
        ran = make_error(std::string("window: ") + e.what());
    }
    if (!ran) {
        const std::string line = "Error: " + debug_form(ran.error()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

}  // namespace vorna

int main() {
    const int code = vorna::app_main();
    // Job threads are never joined (the agent watch lives as long as the
    // process) and may still be using the program's static objects: end
    // without running their destructors, once the output is flushed.
    std::fflush(nullptr);
    std::_Exit(code);
}
