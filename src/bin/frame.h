// The window's application object and the toolkit half of start-up.
//
// new_host_app runs on the toolkit's creation context: the brand face from
// {WINDIR}\Fonts and apply_brand_style, then the state half
// (new_host_app_state) with the screens' hooks. WindowApp is what the
// toolkit drives: each frame runs update_frame with the toolkit's frame and
// the screens (run_frame_rules alone while the window is minimised), and the
// exit hook runs on_window_exit. app_creator gives the
// toolkit's runner a creator that owns the single-instance lock until it
// is called (dropping it uncalled closes the lock), so the entry point only
// binds the lock and calls run_native("VornaLink", window_options(),
// app_creator(lock)).
//
// Threads: main thread only.
#pragma once

#include <memory>

#include "bin/app/frame_adapter.h"
#include "bin/app/host_app.h"
#include "bin/app/seams.h"
#include "bin/screens/screens.h"
#include "bin/ui/toolkit.h"

namespace vorna {

class WindowApp final : public ui::App {
public:
    WindowApp(HostApp app, ScreenHooks hooks) : app_(std::move(app)), hooks_(std::move(hooks)) {}

    void update(ui::Frame& frame) override;
    // The frame's rules without the drawing.
    void update_unseen(ui::Frame& frame) override;
    void on_exit() override;

    HostApp& state() { return app_; }

private:
    HostApp app_;
    ScreenHooks hooks_;
};

// Start-up on the toolkit's creation context: steps 1 and 2 (the brand
// face, the fonts and the dark style), then the state with `seams` and the
// screens' hooks of `options`.
HostApp new_host_app(HeldResource listener, ui::CreationContext& ctx, AppSeams seams = AppSeams::system(),
                     const screens::ScreenOptions& options = {});

// The toolkit's creator: builds WindowApp once the window exists.
ui::AppCreator app_creator(HeldResource listener, AppSeams seams = AppSeams::system(),
                           screens::ScreenOptions options = {});

// Title "VornaLink", 800 x 620 points, at least 520 x 460, the embedded
// window icon when it decodes (else none), the screen readers' adapter's
// lines to the program's log.
ui::WindowOptions window_options();

}  // namespace vorna
