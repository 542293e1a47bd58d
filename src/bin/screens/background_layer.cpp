// The animated background, the account chip, the placement of the screens
// and the frame's drawing hooks.
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bin/screens/layout.h"
#include "bin/screens/screens.h"
#include "bin/ui/colors.h"
#include "bin/ui/keyboard.h"
#include "bin/ui/style.h"
#include "bin/ui/widgets.h"

namespace vorna::screens {
namespace {

using ui::rgb;
using ui::rgba;
using ui::to_u32;

ImVec2 v(Point p) { return ImVec2(p.x, p.y); }

}  // namespace

void draw_screens(HostApp& app, ScreenContext& ctx) {
    ui::full_window_panel([&](const ui::Rect& r) { draw_screen_content(app, ctx, r); });
}

void draw_screen_content(HostApp& app, ScreenContext& ctx, const ui::Rect& r) {
    ui::model_window_name("VornaLink");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ctx.background == nullptr || !ctx.background->draw(app, dl, r)) draw_background(app, dl, r);
    draw_account_chip(app, ctx, r);
    place_screen_areas(app, ctx, r);
}

ScreenHooks screen_hooks(ScreenOptions options) {
    ScreenHooks hooks;
    hooks.ensure_orb_textures = [](HostApp& app, FrameAdapter& frame) { ensure_orb_textures(app, frame); };
    hooks.seed_background = [](HostApp& app, float w, float h) { seed_background(app, w, h); };
    auto background = options.layers != nullptr ? std::make_shared<BackgroundLayers>(options.layers) : nullptr;
    auto shadows = options.layers != nullptr ? std::make_shared<ShadowImages>(options.layers) : nullptr;
    hooks.draw = [options, background, shadows](HostApp& app, FrameAdapter& frame) {
        if (options.layout != nullptr) options.layout->clear();
        ScreenContext ctx{&frame,           options.layout, options.first_run, options.uninstall, background.get(),
                          shadows.get()};
        draw_screens(app, ctx);
    };
    return hooks;
}

namespace {

// The glows at animation time t, between the premultiplied-image calls; a
// glow whose texture is missing is a faint circle.
void draw_glows(const HostApp& app, ImDrawList* dl, const Box& box, float t) {
    ui::begin_premultiplied_images(dl);
    for (std::size_t k = 0; k < app.orbs.size(); ++k) {
        const BackgroundOrb& orb = app.orbs[k];
        const Point c = orb_centre(orb, t, box);
        const auto& texture = k < app.orb_textures.size() ? app.orb_textures[k] : std::nullopt;
        if (texture) {
            dl->AddImage(texture_id(*texture), ImVec2(c.x - orb.radius, c.y - orb.radius),
                         ImVec2(c.x + orb.radius, c.y + orb.radius), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
        } else {
            ui::end_premultiplied_images(dl);
            dl->AddCircleFilled(v(c), 0.55f * orb.radius, to_u32(rgba(orb.rgb[0], orb.rgb[1], orb.rgb[2], 40)));
            ui::begin_premultiplied_images(dl);
        }
    }
    ui::end_premultiplied_images(dl);
}

void draw_particles(const HostApp& app, ImDrawList* dl, const Box& box, float t) {
    for (const Particle& p : app.particles) {
        const float x = box.x0 + particle_x(p, t, box.width());
        const float y = box.y0 + p.y;
        const float s = particle_side(p);
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + s, y + s), to_u32(rgba(226, 232, 240, particle_alpha(p))));
    }
}

void draw_vignette(ImDrawList* dl, const Box& box) {
    for (int i = 1; i <= VIGNETTE_RINGS; ++i) {
        const VignetteRing ring = vignette_ring(i, box);
        if (ring.alpha == 0) continue;
        dl->AddCircle(v(ring.centre), ring.radius, to_u32(rgba(2, 6, 23, ring.alpha)), 0, ring.width);
    }
}

}  // namespace

void draw_background(const HostApp& app, ImDrawList* dl, const ui::Rect& r) {
    const Box box = to_box(r);
    dl->AddRectFilled(r.min, r.max, to_u32(ui::colors::WINDOW_BG));
    const float t = animation_ms(app.started_at, app.now());
    draw_glows(app, dl, box, t);
    draw_particles(app, dl, box, t);
    draw_vignette(dl, box);
}

bool BackgroundLayers::draw(const HostApp& app, ImDrawList* dl, const ui::Rect& r) {
    if (store_ == nullptr || dl == nullptr) return false;
    for (const auto& texture : app.orb_textures) {
        if (!texture) return false;  // the glows' stand-in circles: drawn directly
    }
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 area = io.DisplaySize;
    const int width = static_cast<int>(std::lround(area.x * io.DisplayFramebufferScale.x));
    const int height = static_cast<int>(std::lround(area.y * io.DisplayFramebufferScale.y));
    if (width <= 0 || height <= 0) return false;
    const Box box = to_box(r);
    const float t = animation_ms(app.started_at, app.now());
    const float glows_at = glow_time(t);

    // The vignette, for this size of the window and panel.
    const std::vector<float> size_key{area.x, area.y, static_cast<float>(width), static_cast<float>(height),
                                      box.x0, box.y0, box.x1, box.y1};
    if (!vignette_ || size_key != size_key_) {
        ui::LayerList layer(area);
        draw_vignette(layer.get(), box);
        ++vignette_paints_;
        still_.reset();
        if (!ui::paint_layer(*store_, vignette_, "vornalink-vignette", width, height, area, ImVec4(0, 0, 0, 0),
                             *layer)) {
            return false;
        }
        size_key_ = size_key;
    }

    // The base fill, the glows where they are now and the vignette over them.
    std::vector<float> glow_key;
    for (std::size_t k = 0; k < app.orbs.size(); ++k) {
        const Point c = orb_centre(app.orbs[k], glows_at, box);
        glow_key.insert(glow_key.end(), {c.x, c.y, app.orbs[k].radius});
    }
    std::array<std::uintptr_t, 3> glow_textures{};
    for (std::size_t k = 0; k < glow_textures.size(); ++k) glow_textures[k] = app.orb_textures[k]->id;
    if (!still_ || glow_key != glow_key_ || glow_textures != glow_textures_) {
        ui::LayerList layer(area);
        draw_glows(app, layer.get(), box, glows_at);
        ui::begin_premultiplied_images(layer.get());
        ui::add_layer_image(layer.get(), *vignette_, ImVec2(0, 0), area, ImVec2(0, 0), area);
        ui::end_premultiplied_images(layer.get());
        ++still_paints_;
        // The base fill is the texture's starting colour.
        if (!ui::paint_layer(*store_, still_, "vornalink-background", width, height, area,
                             ui::to_vec4(ui::colors::WINDOW_BG), *layer)) {
            return false;
        }
        glow_key_ = std::move(glow_key);
        glow_textures_ = glow_textures;
    }

    store_->backdrop(still_->id());

    // Around each particle the layers are painted again in their order,
    // with the particle between the glows and the vignette.
    const Point per_pixel{area.x / static_cast<float>(width), area.y / static_cast<float>(height)};
    const std::vector<PixelBox> patches =
        particle_patches(app.particles, t, box, Point{1.0f / per_pixel.x, 1.0f / per_pixel.y}, width, height);
    if (patches.empty()) return true;
    std::vector<Box> parts;
    parts.reserve(patches.size());
    for (const PixelBox& p : patches) {
        parts.push_back(Box{static_cast<float>(p.x0) * per_pixel.x, static_cast<float>(p.y0) * per_pixel.y,
                            static_cast<float>(p.x1) * per_pixel.x, static_cast<float>(p.y1) * per_pixel.y});
    }
    for (const Box& p : parts) dl->AddRectFilled(ImVec2(p.x0, p.y0), ImVec2(p.x1, p.y1), to_u32(ui::colors::WINDOW_BG));
    ui::begin_premultiplied_images(dl);
    for (std::size_t k = 0; k < app.orbs.size(); ++k) {
        const BackgroundOrb& orb = app.orbs[k];
        const Point c = orb_centre(orb, glows_at, box);
        const Box square{c.x - orb.radius, c.y - orb.radius, c.x + orb.radius, c.y + orb.radius};
        const float side = 2.0f * orb.radius;
        for (const Box& p : parts) {
            const Box in{std::max(p.x0, square.x0), std::max(p.y0, square.y0), std::min(p.x1, square.x1),
                         std::min(p.y1, square.y1)};
            if (in.width() <= 0.0f || in.height() <= 0.0f) continue;
            dl->AddImage(texture_id(*app.orb_textures[k]), ImVec2(in.x0, in.y0), ImVec2(in.x1, in.y1),
                         ImVec2((in.x0 - square.x0) / side, (in.y0 - square.y0) / side),
                         ImVec2((in.x1 - square.x0) / side, (in.y1 - square.y0) / side), IM_COL32_WHITE);
        }
    }
    ui::end_premultiplied_images(dl);
    draw_particles(app, dl, box, t);
    ui::begin_premultiplied_images(dl);
    for (const Box& p : parts) {
        ui::add_layer_image(dl, *vignette_, ImVec2(0, 0), area, ImVec2(p.x0, p.y0), ImVec2(p.x1, p.y1));
    }
    ui::end_premultiplied_images(dl);
    return true;
}

namespace {

ui::FontRef chip_name_font() { return ui::proportional(13.0f); }

}  // namespace

Box account_chip_at(const HostApp& app, const ui::Rect& r) {
    return account_chip_box(ui::text_size(chip_name_font(), app.display_name).x, to_box(r));
}

void draw_account_chip(HostApp& app, ScreenContext& ctx, const ui::Rect& r) {
    if (!account_chip_due(app)) return;
    const ui::FontRef name_font = chip_name_font();
    const ImVec2 name_size = ui::text_size(name_font, app.display_name);
    const Box chip = account_chip_box(name_size.x, to_box(r));
    const ui::Rect rect = to_rect(chip);
    ctx.record("chip", chip);
    ui::model_text("chip", a11y::Role::StaticText, app.display_name, rect, ui::Join("Linked as ", app.display_name));

    // Hover only: the chip is no button.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->GetID("##account_chip");
    if (ImGui::ItemAdd(ImRect(rect.min, rect.max), id)) ui::hover_tooltip("Linked as " + app.display_name);

    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(rect.min, rect.max, to_u32(rgba(15, 23, 42, 200)), 999.0f);
    dl->AddRect(rect.min, rect.max, to_u32(rgba(52, 211, 153, 70)), 999.0f, 0, 1.0f);
    ui::draw_text(dl, name_font, ImVec2(chip.x0 + 10.0f, chip.cy() - name_size.y * 0.5f), to_u32(ui::colors::TEXT),
                  app.display_name);

    const Point spot = avatar_spot_centre(chip);
    const Box avatar{spot.x - 13.0f, spot.y - 13.0f, spot.x + 13.0f, spot.y + 13.0f};
    ctx.record("chip.avatar", avatar);
    if (app.avatar_texture) {
        ui::model_text("chip.avatar", a11y::Role::Image, "Account picture", to_rect(avatar));
        ui::begin_premultiplied_images(dl);
        dl->AddImage(texture_id(*app.avatar_texture), ImVec2(spot.x - 13.0f, spot.y - 13.0f),
                     ImVec2(spot.x + 13.0f, spot.y + 13.0f), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
        ui::end_premultiplied_images(dl);
        dl->AddCircle(v(spot), 13.0f, to_u32(rgba(52, 211, 153, 70)), 0, 1.5f);
        return;
    }
    dl->AddCircleFilled(v(spot), 13.0f, to_u32(rgb(6, 95, 70)));
    dl->AddCircle(v(spot), 13.0f, to_u32(ui::colors::EMERALD), 0, 1.5f);
    const std::string initials = account_initials(app.display_name);
    ui::model_text("chip.avatar", a11y::Role::Image, ui::Join("Account initials ", initials), to_rect(avatar));
    const ui::FontRef initials_font = ui::proportional(12.0f);
    const ImVec2 size = ui::text_size(initials_font, initials);
    ui::draw_text(dl, initials_font, ImVec2(spot.x - size.x * 0.5f, spot.y - size.y * 0.5f),
                  to_u32(ui::colors::ON_EMERALD), initials);
}

void place_screen_areas(HostApp& app, ScreenContext& ctx, const ui::Rect& r) {
    const Box box = to_box(r);
    const ScreenAreas areas = screen_areas(box, app.first_run, app.settings_open);
    if (areas.first_run) {
        ctx.record("first_run", areas.first_run_screen);
        draw_first_run_screen(areas.first_run_screen, app, ctx);
        return;
    }
    ctx.record("home_card", areas.home_card);
    ctx.record("reachability_card", areas.reachability_card);
    {
        // What the open settings page hides takes no keyboard focus.
        const ui::CoveredControls under_page(areas.settings_open ? std::optional(to_rect(areas.settings_page))
                                                                 : std::nullopt);
        draw_home_panel(areas.home_card, app, ctx);
        draw_card_panel(areas.reachability_card, app, ctx);
    }
    if (!areas.settings_open) return;
    ctx.record("dimming", box);
    ctx.record("settings_page", areas.settings_page);
    // Painted only: the cards still react where the page does not cover them.
    paint_only_region("##dimming", box, [&](ImDrawList* dl) {
        dl->AddRectFilled(r.min, r.max, to_u32(rgba(2, 6, 23, 160)));
    });
    draw_settings_page(areas.settings_page, app, ctx);
}

}  // namespace vorna::screens
