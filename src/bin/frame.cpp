// The window's application object and the toolkit half of start-up.
#include "bin/frame.h"

#include <utility>

#include "bin/app/embedded_assets.h"
#include "bin/app/frame_update.h"
#include "bin/app/startup.h"
#include "bin/ui/app_frame.h"
#include "bin/ui/style.h"
#include "image/own_image.h"
#include "store/log.h"

namespace vorna {

void WindowApp::update(ui::Frame& frame) {
    ui::ToolkitFrame adapted(frame);
    update_frame(app_, adapted, hooks_);
}

void WindowApp::update_unseen(ui::Frame& frame) {
    ui::ToolkitFrame adapted(frame);
    run_frame_rules(app_, adapted, hooks_);
}

void WindowApp::on_exit() { on_window_exit(app_); }

HostApp new_host_app(HeldResource listener, ui::CreationContext& ctx, AppSeams seams,
                     const screens::ScreenOptions& options) {
    if (ctx.fonts != nullptr) {
        ui::apply_brand_style(ctx.imgui, *ctx.fonts);
    } else {
        ui::apply_brand_style(ctx.imgui, ui::read_brand_face());
    }
    return new_host_app_state(std::move(listener), std::move(seams), screens::screen_hooks(options));
}

ui::AppCreator app_creator(HeldResource listener, AppSeams seams, screens::ScreenOptions options) {
    return [listener = std::move(listener), seams = std::move(seams),
            options](ui::CreationContext& ctx) mutable -> std::unique_ptr<ui::App> {
        HostApp app = new_host_app(std::move(listener), ctx, std::move(seams), options);
        // The background's still parts are painted once into the window's textures.
        screens::ScreenOptions drawing = options;
        drawing.layers = ctx.textures;
        return std::make_unique<WindowApp>(std::move(app), screens::screen_hooks(drawing));
    };
}

ui::WindowOptions window_options() {
    ui::WindowOptions options;
    options.title = "VornaLink";
    options.inner_size = ImVec2(800, 620);
    options.min_inner_size = ImVec2(520, 460);
    if (auto icon = decode_image(embedded_icon_png())) options.icon = std::move(*icon);
    // What the screen readers' adapter has to say goes to the program's log.
    options.log = [](std::string line) { log_line(line); };
    return options;
}

}  // namespace vorna
