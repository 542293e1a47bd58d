// Checks a screenshot of vorna_screens_shot in one screen state:
//   vorna_screens_check STATE shot.png shot.png.layout [PIXELS_PER_POINT]
// or that two pictures of one state are the same within a tolerance:
//   vorna_screens_check --same A.png B.png TOLERANCE
// The picture and the layout file are in pixels, taken at PIXELS_PER_POINT
// (1 unless given; 1.5 on a display at 150 %); the checks are in points.
// The state account_name checks only the account chip's name, in a picture
// of the real program's window.
// The rectangles come from the layout file and are checked against the
// places the screens must have; the pixels are checked against a model of
// what lies there: the background (base fill, glows, particles and vignette
// rings, at animation time 0, for the state's window: 800 x 620, or
// 520 x 460 for the hosting_small states) with the screens' fills and
// shadows blended over it as the renderer blends them. A sample
// point whose model is unsure (an edge within 1.5 points, a particle close
// by) moves a few points to the right until it is not.
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bin/app/background.h"
#include "bin/screens/layout.h"
#include "bin/ui/colors.h"

namespace {

using namespace vorna;
using ui::Color;
using ui::rgb;
using ui::rgba;

// The window's size in points, set from the state before any check.
float W = 800.0f;
float H = 620.0f;
constexpr float EDGE = 1.5f;

int passed = 0, failed = 0;

void report(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

// The picture, taken at `scale` pixels per point; the checks place their
// sample points in points.
struct Image {
    int w = 0, h = 0;
    unsigned char* px = nullptr;
    float scale = 1.0f;
    // The pixel at (x, y) in pixels.
    Color at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return Color{0, 0, 0, 0};
        const unsigned char* p = px + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * 4;
        return Color{p[0], p[1], p[2], 255};
    }
    int pixel(float points) const { return static_cast<int>(std::floor(points * scale)); }
    // The pixel that covers the point p.
    Color at_point(Point p) const { return at(pixel(p.x), pixel(p.y)); }
    // The centre of that pixel, in points.
    Point pixel_centre(Point p) const {
        return Point{(static_cast<float>(pixel(p.x)) + 0.5f) / scale, (static_cast<float>(pixel(p.y)) + 0.5f) / scale};
    }
};

// A colour blended over the pixel as "source over" with premultiplied rgb.
struct Rgbf {
    float r = 0, g = 0, b = 0;
};

Rgbf over_straight(Rgbf dst, Color src, bool as_drawn = false) {
    const Color t = as_drawn ? src : ui::toolkit_color(src);
    const float a = t.a / 255.0f;
    return Rgbf{t.r * a + dst.r * (1 - a), t.g * a + dst.g * (1 - a), t.b * a + dst.b * (1 - a)};
}

// Signed distance from p to a rounded rectangle, with the renderer's clamp
// of the corner radius.
float rounded_distance(Point p, const Box& b, float rounding) {
    const float r = std::max(0.0f, std::min({rounding, b.width() * 0.5f - 1.0f, b.height() * 0.5f - 1.0f}));
    const float qx = std::fabs(p.x - b.cx()) - (b.width() * 0.5f - r);
    const float qy = std::fabs(p.y - b.cy()) - (b.height() * 0.5f - r);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - r;
}

// One painted shape of the model: a colour as the screens give it, or, with
// `as_drawn`, one already in the toolkit's form (what a disabled widget's
// fade leaves: the colour's rgb with its alpha scaled).
struct Layer {
    Box box;
    float rounding = 0.0f;
    Color color;
    bool as_drawn = false;
};

// A fill drawn inside a disabled scope: the toolkit's form of the colour
// with its alpha times the disabled alpha (0.6).
Layer faded_layer(const Box& box, float rounding, Color c) {
    Color t = ui::toolkit_color(c);
    t.a = static_cast<std::uint8_t>(static_cast<float>(t.a) * 0.6f);
    return Layer{box, rounding, t, true};
}

class Model {
public:
    Model() {
        const Box r{0, 0, W, H};
        const auto orbs = seeded_orbs(W, H);
        for (const BackgroundOrb& orb : orbs) {
            RgbaImage img = glow_image(orb.rgb);
            ui::premultiply_pixels(img.pixels.data(), img.pixels.size() / 4);
            glows_.push_back({orb_centre(orb, 0.0f, r), orb.radius, std::move(img)});
        }
        for (std::size_t i = 0; i < particle_count(W, H); ++i) particles_.push_back(seeded_particle(i, W, H));
        for (int i = 1; i <= VIGNETTE_RINGS; ++i) rings_.push_back(vignette_ring(i, r));
    }

    // The background at the pixel's centre, or nothing when unsure.
    std::optional<Rgbf> background(Point p) const {
        Rgbf c{2, 6, 23};
        for (const Glow& g : glows_) {
            if (std::fabs(p.x - g.centre.x) >= g.radius || std::fabs(p.y - g.centre.y) >= g.radius) continue;
            const float side = static_cast<float>(GLOW_TEXTURE_SIDE);
            const float u = (p.x - (g.centre.x - g.radius)) / (2 * g.radius) * side - 0.5f;
            const float v = (p.y - (g.centre.y - g.radius)) / (2 * g.radius) * side - 0.5f;
            float texel[4] = {};
            const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
            const float fu = u - u0, fv = v - v0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int tx = std::clamp(u0 + dx, 0, GLOW_TEXTURE_SIDE - 1);
                    const int ty = std::clamp(v0 + dy, 0, GLOW_TEXTURE_SIDE - 1);
                    const float wgt = (dx ? fu : 1 - fu) * (dy ? fv : 1 - fv);
                    const std::uint8_t* t = &g.image.pixels[(static_cast<std::size_t>(ty) * GLOW_TEXTURE_SIDE + tx) * 4];
                    for (int k = 0; k < 4; ++k) texel[k] += wgt * t[k];
                }
            }
            const float a = texel[3] / 255.0f;
            c = Rgbf{texel[0] + c.r * (1 - a), texel[1] + c.g * (1 - a), texel[2] + c.b * (1 - a)};
        }
        for (const Particle& q : particles_) {
            const float s = particle_side(q);
            if (p.x > q.x - 2.5f && p.x < q.x + s + 2.5f && p.y > q.y - 2.5f && p.y < q.y + s + 2.5f) {
                return std::nullopt;
            }
        }
        for (const VignetteRing& ring : rings_) {
            if (ring.alpha == 0) continue;
            const float d = std::fabs(std::hypot(p.x - ring.centre.x, p.y - ring.centre.y) - ring.radius);
            const float half = ring.width * 0.5f;
            if (std::fabs(d - half) <= EDGE) return std::nullopt;
            if (d < half) c = over_straight(c, rgba(2, 6, 23, ring.alpha));
        }
        return c;
    }

    // The background with the layers blended over it, or nothing when unsure.
    std::optional<Rgbf> at(Point p, const std::vector<Layer>& layers) const {
        auto c = background(p);
        if (!c) return std::nullopt;
        for (const Layer& l : layers) {
            const float d = rounded_distance(p, l.box, l.rounding);
            if (std::fabs(d) <= EDGE) return std::nullopt;
            if (d < 0) *c = over_straight(*c, l.color, l.as_drawn);
        }
        return c;
    }

private:
    struct Glow {
        Point centre;
        float radius;
        RgbaImage image;
    };
    std::vector<Glow> glows_;
    std::vector<Particle> particles_;
    std::vector<VignetteRing> rings_;
};

const Model& model() {
    static const Model m;
    return m;
}

Color to_color(Rgbf c) {
    auto b = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return Color{b(c.r), b(c.g), b(c.b), 255};
}

// Checks the model at p, moving right until the model is sure.
void expect_model(const Image& img, const std::string& what, Point p, const std::vector<Layer>& layers,
                  int tolerance = 6) {
    for (int step = 0; step < 8; ++step, p.x += 4.0f) {
        const auto want = model().at(img.pixel_centre(p), layers);
        if (!want) continue;
        const Color w = to_color(*want);
        const Color got = img.at_point(p);
        const bool ok = std::abs(got.r - w.r) <= tolerance && std::abs(got.g - w.g) <= tolerance &&
                        std::abs(got.b - w.b) <= tolerance;
        char line[200];
        std::snprintf(line, sizeof line, "%-34s at (%4.0f,%4.0f): got (%3d,%3d,%3d) want (%3d,%3d,%3d)", what.c_str(),
                      p.x, p.y, got.r, got.g, got.b, w.r, w.g, w.b);
        report(ok, line);
        return;
    }
    report(false, what + ": no sure sample point near there");
}

// An opaque colour, exactly.
void expect_exact(const Image& img, const std::string& what, Point p, Color want, int tolerance = 2) {
    const Color got = img.at_point(p);
    const bool ok = std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                    std::abs(got.b - want.b) <= tolerance;
    char line[200];
    std::snprintf(line, sizeof line, "%-34s at (%4.0f,%4.0f): got (%3d,%3d,%3d) want (%3d,%3d,%3d)", what.c_str(), p.x,
                  p.y, got.r, got.g, got.b, want.r, want.g, want.b);
    report(ok, line);
}

// How many pixels of the box are within `tolerance` of the colour, and
// their horizontal extent.
struct Ink {
    int count = 0;
    int min_x = 1 << 30, max_x = -1;
};
Ink ink(const Image& img, const Box& b, Color c, int tolerance) {
    Ink out;
    for (int y = img.pixel(b.y0); y < static_cast<int>(std::ceil(b.y1 * img.scale)); ++y) {
        for (int x = img.pixel(b.x0); x < static_cast<int>(std::ceil(b.x1 * img.scale)); ++x) {
            const Color g = img.at(x, y);
            if (std::abs(g.r - c.r) + std::abs(g.g - c.g) + std::abs(g.b - c.b) <= tolerance) {
                ++out.count;
                out.min_x = std::min(out.min_x, x);
                out.max_x = std::max(out.max_x, x);
            }
        }
    }
    return out;
}

std::string box_text(const Box& b) {
    char s[96];
    std::snprintf(s, sizeof s, "(%g, %g)-(%g, %g)", b.x0, b.y0, b.x1, b.y1);
    return s;
}

// ---- the screens' colours ----------------------------------------------------------

const Color CARD_FILL = rgba(15, 23, 42, 200);
const Color PAGE_FILL = rgba(8, 12, 24, 230);
const Color DIM = rgba(2, 6, 23, 160);
const Color KNOB = rgb(248, 250, 252);
const Color TOGGLE_OFF = rgba(15, 23, 42, 160);
const Color TOGGLE_ON = rgba(6, 78, 59, 140);
const Color TRACK_OFF = rgba(51, 65, 85, 220);
const Color EMERALD_FILL = rgba(5, 150, 105, 230);
const Color RED_FILL = rgba(185, 28, 28, 210);
const Color GEAR_FILL = rgba(30, 41, 59, 170);
const Color AVATAR = rgb(200, 60, 120);
const Color AMBER_FILL = rgba(180, 83, 9, 220);
const Color PILL_FILL = rgba(30, 41, 59, 200);

std::vector<Layer> shadow(const Box& b) {
    std::vector<Layer> out;
    for (const screens::ShadowLayer& l : screens::shadow_layers(screens::to_rect(b), 20.0f)) {
        out.push_back(Layer{screens::to_box(l.rect), l.rounding, l.color});
    }
    return out;
}

std::vector<Layer> operator+(std::vector<Layer> a, const std::vector<Layer>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the checks ---------------------------------------------------------------------

// The layout file: each item a click reaches, with the part of it in view;
// an item its region shows only in part is marked clipped, one it hides is
// not there.
struct Layout {
    std::map<std::string, Box> boxes;
    std::set<std::string> clipped;
    std::size_t count(const std::string& name) const { return boxes.count(name); }
    Box at(const std::string& name) const { return boxes.at(name); }
    // Listed and wholly in view.
    bool whole(const std::string& name) const { return count(name) && !clipped.count(name); }
};

bool need(const Layout& layout, std::initializer_list<const char*> names) {
    bool ok = true;
    for (const char* n : names) {
        if (!layout.count(n)) {
            report(false, std::string("layout has ") + n);
            ok = false;
        }
    }
    return ok;
}

void check_window(const Image& img) {
    const int w = static_cast<int>(std::lround(W * img.scale));
    const int h = static_cast<int>(std::lround(H * img.scale));
    report(img.w == w && img.h == h, "window is " + std::to_string(w) + " x " + std::to_string(h) + " pixels (got " +
                                         std::to_string(img.w) + " x " + std::to_string(img.h) + ")");
}

// Background points away from every screen.
void check_background(const Image& img, const std::vector<Layer>& over = {}) {
    const std::vector<Point> wide = {Point{30, 300}, Point{60, 120}, Point{740, 280},
                                     Point{700, 560}, Point{150, 470}, Point{30, 600}};
    const std::vector<Point> small = {Point{20, 300}, Point{20, 100}, Point{500, 300}, Point{500, 120},
                                      Point{30, 452}};
    for (Point p : W < 800.0f ? small : wide) expect_model(img, "background", p, over);
}

// The home screen: both cards in place, the toggles, the action row.
// With `card_scrolled` the home card is scrolled down: its chip and title
// are above its view. With `chip_below` it is at its top, but its
// scrolling part ends above the status chip (a two-line status line in the
// smallest window).
void check_home(const Image& img, const Layout& L, const std::vector<Layer>& over = {}, bool card_scrolled = false,
                bool chip_below = false) {
    if (!need(L, {"home_card", "reachability_card", "card.remote_access", "card.always_reachable", "card.primary",
                  "card.gear"})) {
        return;
    }
    if (card_scrolled) {
        report(!L.count("home.chip") && !L.count("home.title"),
               "the status chip and the title scrolled out of view are left out of the layout");
    } else if (chip_below) {
        if (!need(L, {"home.title"})) return;
        report(!L.count("home.chip"), "the status chip below the scrolling part's end is left out of the layout");
    } else if (!need(L, {"home.chip", "home.title"})) {
        return;
    }
    const ScreenAreas areas = screen_areas(Box{0, 0, W, H}, false, false);
    const Box home = L.at("home_card");
    report(home == areas.home_card && home.y1 <= areas.reachability_card.y0 - HOME_CARD_GAP,
           "home card at " + box_text(home) + ", above the reachability card");
    const Box card = L.at("reachability_card");
    report(card == areas.reachability_card, "reachability card at " + box_text(card));
    const Box remote = L.at("card.remote_access");
    report(remote.width() == 360 && remote.height() == 48 && remote.x0 == card.x0 + 20,
           "remote access row 360 x 48 inside the margin: " + box_text(remote));
    const Box primary = L.at("card.primary");
    const Box gear = L.at("card.gear");
    report(primary.x0 == card.cx() - 140 && primary.width() >= 220 && primary.height() == 48,
           "primary button centred in the row: " + box_text(primary));
    report(gear.width() == 48 && gear.height() == 48 && gear.x0 == primary.x1 + 10,
           "gear 48 x 48, 10 right of it: " + box_text(gear));
    if (!card_scrolled && !chip_below) {
        const Box chip = L.at("home.chip");
        report(L.whole("home.chip") && chip.height() == 28 && std::fabs(chip.cx() - W / 2) < 0.5f,
               "status chip in view, centred, 28 high: " + box_text(chip));
    }

    const auto under_card = shadow(card) + std::vector<Layer>{{card, 20, CARD_FILL}};
    expect_model(img, "card fill", Point{card.x0 + 8, remote.cy()}, under_card + over);
    expect_model(img, "remote access row (off)", Point{remote.x0 + 8, remote.cy()},
                 under_card + std::vector<Layer>{{remote, 14, TOGGLE_OFF}} + over);
    expect_model(img, "remote access track (off)", Point{remote.x1 - 24, remote.cy()},
                 under_card + std::vector<Layer>{{remote, 14, TOGGLE_OFF},
                                                 {Box{remote.x1 - 60, remote.cy() - 13, remote.x1 - 16, remote.cy() + 13},
                                                  13, TRACK_OFF}} +
                     over);
    if (over.empty()) expect_exact(img, "remote access knob (off)", Point{remote.x1 - 46, remote.cy()}, KNOB);
    expect_model(img, "gear fill", Point{gear.x0 + 6, gear.cy()},
                 under_card + std::vector<Layer>{{gear, 14, GEAR_FILL}} + over);
    if (card_scrolled) return;
    Rgbf text{241, 245, 249};
    const Box title_box = L.at("home.title");
    for (const Layer& l : over) {
        if (rounded_distance(Point{title_box.cx(), title_box.cy()}, l.box, l.rounding) < 0) {
            text = over_straight(text, l.color);
        }
    }
    if (title_box.y0 >= home.y0) {
        const Ink title = ink(img, title_box, to_color(text), 40);
        report(title.count > 30, "title drawn (" + std::to_string(title.count) + " pixels of ink)");
    }
}

void check_primary(const Image& img, const Layout& L, Color fill, const std::string& what,
                   const std::vector<Layer>& over = {}) {
    const Box card = L.at("reachability_card");
    const Box primary = L.at("card.primary");
    expect_model(img, what, Point{primary.x0 + 12, primary.cy()},
                 shadow(card) + std::vector<Layer>{{card, 20, CARD_FILL}, {primary, 14, fill}} + over);
}

void check_status_dot(const Image& img, const Layout& L, Color dot) {
    const Box chip = L.at("home.chip");
    expect_exact(img, "status chip dot", Point{chip.x0 + 18, chip.cy()}, dot);
    expect_model(img, "status chip fill", Point{chip.x1 - 8, chip.cy()}, {{chip, 999, rgba(15, 23, 42, 170)}});
}

void check_no_account_chip(const Image& img, const Layout& L) {
    report(!L.count("chip"), "no account chip");
    expect_model(img, "background where the chip would be", Point{770, 32}, {});
}

void check_account_chip(const Image& img, const Layout& L) {
    if (!need(L, {"chip", "chip.avatar"})) return;
    const Box chip = L.at("chip");
    report(chip.x1 == W - 16 && chip.y0 == 14 && chip.height() == 36, "account chip at the top right: " + box_text(chip));
    expect_model(img, "account chip fill", Point{chip.x0 + 5, chip.cy()}, {{chip, 999, rgba(15, 23, 42, 200)}});
}

void check_initials(const Image& img, const Layout& L, int min_width, int max_width) {
    const Box spot = L.at("chip.avatar");
    const Color fill = rgb(6, 95, 70);
    expect_exact(img, "initials circle", Point{spot.cx(), spot.cy() + 9}, fill);
    // The letters: pixels inside the circle that stand out from its fill.
    Ink letters;
    for (int y = img.pixel(spot.cy() - 8); y <= img.pixel(spot.cy() + 8); ++y) {
        for (int x = img.pixel(spot.cx() - 9); x <= img.pixel(spot.cx() + 9); ++x) {
            if (std::hypot((x + 0.5f) / img.scale - spot.cx(), (y + 0.5f) / img.scale - spot.cy()) > 9.0f) continue;
            const Color g = img.at(x, y);
            if (std::abs(g.r - fill.r) + std::abs(g.g - fill.g) + std::abs(g.b - fill.b) > 90) {
                ++letters.count;
                letters.min_x = std::min(letters.min_x, x);
                letters.max_x = std::max(letters.max_x, x);
            }
        }
    }
    // In points.
    const int width =
        letters.count > 0 ? static_cast<int>(std::lround((letters.max_x - letters.min_x + 1) / img.scale)) : 0;
    report(letters.count > 6 && width >= min_width && width <= max_width,
           "initials drawn, " + std::to_string(width) + " pixels wide (" + std::to_string(min_width) + " to " +
               std::to_string(max_width) + ")");
}

// The hosting states: the home card's content stays in the card, above the
// reachability card, and scrolls there; nothing of it shows beneath, and
// the layout lists of it only what the card's view shows. The status line
// stands wholly in view at the card's foot, below the scrolling part.
void check_hosting(const std::string& state, const Image& img, const Layout& L) {
    check_primary(img, L, RED_FILL, "Make unavailable fill");
    const Box home = L.at("home_card");
    const Box card = L.at("reachability_card");
    const Box remote = L.at("card.remote_access");
    const Box always = L.at("card.always_reachable");
    const auto under_card = shadow(card) + std::vector<Layer>{{card, 20, CARD_FILL}};
    // Between the two cards, and over the switches where the viewers' buttons
    // would run on: the background, the card and the rows alone.
    for (float dx : {-60.0f, 0.0f, 60.0f}) {
        expect_model(img, "gap below the home card", Point{home.cx() + dx, home.y1 + 1.5f}, shadow(card));
    }
    for (const Box& row : {remote, always}) {
        expect_model(img, "switch row beneath the home card", Point{row.x0 + 0.6f * row.width(), row.cy()},
                     under_card + std::vector<Layer>{{row, 14, TOGGLE_OFF}});
    }
    auto in_view = [&](const Box& b) {
        return b.y0 >= home.y0 - 0.5f && b.y1 <= home.y1 + 0.5f && b.x0 >= home.x0 - 0.5f && b.x1 <= home.x1 + 0.5f;
    };
    std::string outside;
    for (const auto& [name, b] : L.boxes) {
        if (name.starts_with("home.") && !in_view(b)) outside += " " + name + " " + box_text(b);
    }
    report(outside.empty(), "the layout lists of the home card only what lies in its view" + outside);

    if (!need(L, {"home.status", "home_card.scroll"})) return;
    const Box status = L.at("home.status");
    const Box scroll = L.at("home_card.scroll");
    report(scroll.x0 == home.x0 && scroll.x1 == home.x1 && scroll.y0 == home.y0 && scroll.y1 < home.y1,
           "the scrolling part runs from the card's top to above its foot: " + box_text(scroll));
    report(L.whole("home.status") && std::fabs(status.y1 - home.y1) < 0.5f && status.y0 >= scroll.y1 + 6.0f - 0.5f &&
               status.x0 >= home.x0 + 20 - 0.5f && status.x1 <= home.x1 - 20 + 0.5f,
           "the status line wholly in view at the card's foot, 6 below the scrolling part, 20 in from each side: " +
               box_text(status));
    // Small text over the glows: its antialiased ink is near the colour.
    const Ink text = ink(img, status, rgb(167, 243, 208), 90);
    report(text.count > 5, "status line drawn (" + std::to_string(text.count) + " pixels of ink)");
    // What runs on past the scrolling part's end does not show over the gap
    // above the status line.
    for (float dx : {-40.0f, 0.0f, 40.0f}) {
        expect_model(img, "gap above the status line", Point{home.cx() + dx, scroll.y1 + 2.5f}, {});
    }

    const bool end = state == "hosting_small_end";
    if (state == "hosting" || state == "hosting_one" || state == "hosting_kicked") {
        if (!need(L, {"home.counts", "home.generate_link", "home.viewer.0"})) return;
        const Box link = L.at("home.generate_link");
        const Box viewer = L.at("home.viewer.0");
        report(L.whole("home.generate_link") && link.width() >= 200 && link.height() == 40 &&
                   std::fabs(link.cx() - W / 2) < 0.5f,
               "Generate link in view, centred, at least 200 x 40: " + box_text(link));
        report(L.whole("home.viewer.0") && viewer.width() >= 160 && viewer.height() == 28,
               "first viewer button in view, at least 160 x 28: " + box_text(viewer));
        expect_model(img, "Generate link fill", Point{link.x0 + 14, link.cy()}, {{link, 999, rgba(5, 150, 105, 200)}});
        if (state == "hosting_kicked") {
            // Held: drawn faded (the disabled alpha, 0.6), its label too.
            expect_model(img, "kicked viewer's button fill, faded", Point{viewer.x0 + 10, viewer.cy()},
                         {faded_layer(viewer, 999, rgba(30, 41, 59, 180))});
            const Ink label = ink(img, viewer, ui::colors::TEXT, 150);
            report(label.count == 0, "its label faded (" + std::to_string(label.count) + " pixels near full brightness)");
        } else {
            expect_model(img, "viewer button fill", Point{viewer.x0 + 10, viewer.cy()},
                         {{viewer, 999, rgba(30, 41, 59, 180)}});
            const Ink label = ink(img, viewer, ui::colors::TEXT, 150);
            report(label.count > 5, "viewer button label drawn (" + std::to_string(label.count) + " pixels of ink)");
        }
        if (state != "hosting_one") {
            report(!L.count("home.viewer.3"), "the fourth viewer lies past the scrolling part's end: not in the layout");
        }
        return;
    }
    // The slim scroll bar at the scrolling part's right edge, below the
    // account chip: its handle at the top before scrolling, at the bottom after.
    const float bar_x = home.x1 - 3.0f;
    const float bar_top = L.count("chip") ? L.at("chip").y1 + 6.0f : home.y0;
    const Box track{home.x1 - 5.0f, bar_top, home.x1 - 1.0f, scroll.y1};
    const float handle_y = end ? scroll.y1 - 6.0f : bar_top + 6.0f;
    const Box handle{track.x0, handle_y - 4.0f, track.x1, handle_y + 4.0f};
    expect_model(img, "scroll bar handle", Point{bar_x, handle_y},
                 {{track, 2, rgba(15, 23, 42, 140)}, {handle, 0, rgba(148, 163, 184, 120)}});
    expect_model(img, "no scroll bar beside the status line", Point{bar_x, status.cy()}, {});
    report(status.height() > 18, "the long status line takes two lines: " + box_text(status));
    if (!end) {
        report(L.whole("home.title") && !L.count("home.generate_link") && !L.count("home.viewer.0"),
               "at the top: the title in view, Generate link and the viewers past the end, not in the layout");
        return;
    }
    if (!need(L, {"home.viewer.3"})) return;
    const Box last = L.at("home.viewer.3");
    report(L.whole("home.viewer.3") && !L.count("home.generate_link"),
           "scrolled to the end: the last viewer in view, Generate link above and not in the layout");
    expect_model(img, "last viewer button fill", Point{last.x0 + 10, last.cy()}, {{last, 999, rgba(30, 41, 59, 180)}});
}

// The account name in the chip is drawn with the face's own letters, not
// with the replacement glyph. The glyphs are the runs of inked columns
// between the chip's left edge and the avatar, at least `min_glyphs` of
// them; each has a profile, its ink per row as a share of all its ink,
// which a shift along the row does not change. Copies of one glyph (the
// replacement glyph for every letter the atlas lacks) have the same
// profile; the names checked have no letter three times, so three glyphs
// of one profile are replacement glyphs.
void check_name_glyphs(const Image& img, const Layout& L, int min_glyphs) {
    if (!need(L, {"chip", "chip.avatar"})) return;
    const Box chip = L.at("chip");
    const Box name{chip.x0 + 9, chip.y0 + 5, L.at("chip.avatar").x0 - 4, chip.y1 - 5};
    const Color fill = img.at_point(Point{chip.x0 + 5, chip.cy()});
    const int x0 = img.pixel(name.x0), x1 = img.pixel(name.x1), y0 = img.pixel(name.y0), y1 = img.pixel(name.y1);
    auto ink_at = [&](int x, int y) {
        const Color g = img.at(x, y);
        return std::abs(g.r - fill.r) + std::abs(g.g - fill.g) + std::abs(g.b - fill.b);
    };
    auto column_inked = [&](int x) {
        for (int y = y0; y <= y1; ++y) {
            if (ink_at(x, y) > 150) return true;
        }
        return false;
    };
    std::vector<std::vector<float>> profiles;
    for (int x = x0; x <= x1;) {
        if (!column_inked(x)) {
            ++x;
            continue;
        }
        const int from = x;
        while (x <= x1 && column_inked(x)) ++x;
        // One column either side takes the glyph's faint edges.
        std::vector<float> rows;
        float all = 0;
        for (int y = y0; y <= y1; ++y) {
            float row = 0;
            for (int c = from - 1; c <= x; ++c) row += static_cast<float>(ink_at(c, y));
            rows.push_back(row);
            all += row;
        }
        for (float& r : rows) r /= std::max(all, 1.0f);
        profiles.push_back(std::move(rows));
    }
    std::size_t copies = 0;
    for (const auto& a : profiles) {
        std::size_t same = 0;
        for (const auto& b : profiles) {
            float d = 0;
            for (std::size_t i = 0; i < a.size(); ++i) d += std::fabs(a[i] - b[i]);
            if (d < 0.05f) ++same;
        }
        copies = std::max(copies, same);
    }
    report(static_cast<int>(profiles.size()) >= min_glyphs && copies < 3,
           "account name drawn in its own letters: " + std::to_string(profiles.size()) + " glyphs (at least " +
               std::to_string(min_glyphs) + "), at most " + std::to_string(copies) + " of one shape (fewer than 3)");
}

// The open settings page in its place: everything lies under the dimming,
// and what the page covers under it too. Returns those layers.
std::vector<Layer> check_under_settings_page(const Image& img, const Layout& L) {
    const Box page = L.at("settings_page");
    report(page == Box{200, 140, 600, 480}, "settings page at " + box_text(page));
    const std::vector<Layer> over =
        std::vector<Layer>{{Box{0, 0, W, H}, 0, DIM}} + shadow(page) + std::vector<Layer>{{page, 20, PAGE_FILL}};
    check_background(img, over);
    check_home(img, L, over);
    return over;
}

// The settings page scrolled to UPDATES after Check for update: the
// button the outcome leaves, and under it the outcome's line in its own
// colour (grey for the same version, amber for a newer build, red for no
// answer), wholly in view.
void check_settings_outcome(const std::string& state, const Image& img, const Layout& L) {
    if (!need(L, {"settings_page", "dimming", "settings.done", "settings.update", "settings.phase"})) return;
    const Box page = L.at("settings_page");
    const std::vector<Layer> over = check_under_settings_page(img, L);
    const bool newer = state == "settings_newer_build";
    const bool failed = state == "settings_check_failed";
    check_primary(img, L, newer ? AMBER_FILL : EMERALD_FILL,
                  newer ? "Install update under the dimming" : "Make reachable under the dimming", over);

    const Box update = L.at("settings.update");
    const std::string action = newer ? "settings.update.install_update" : "settings.update.check_for_update";
    report(L.whole(action) && L.at(action) == update,
           "the update button is " + action.substr(16) + ", enabled and in view: " + box_text(update));
    expect_model(img, "update button fill", Point{update.cx(), update.y0 + 4},
                 over + std::vector<Layer>{{update, 999, PILL_FILL}});

    const Box line = L.at("settings.phase");
    report(L.whole("settings.phase") && line.x0 == update.x0 && line.y0 >= update.y1 && line.y0 <= update.y1 + 10,
           "the outcome lies under the button, wholly in view: " + box_text(line));
    // One short line, or the failure's text wrapped inside the page.
    report(failed ? line.height() > 30 && line.x1 <= page.x1 - 20 + 0.5f : line.height() < 16 && line.width() < 160,
           std::string(failed ? "the failure's text wraps inside the page: " : "one short line: ") + box_text(line));
    const Color grey = rgb(148, 163, 184), amber = rgb(251, 191, 36), red = rgb(248, 113, 113);
    const Color want = failed ? red : newer ? amber : grey;
    const Ink text = ink(img, line, want, 120);
    report(text.count > 30, "outcome drawn in its colour (" + std::to_string(text.count) + " pixels of ink)");
    int others = 0;
    for (const Color c : {grey, amber, red}) {
        if (c.r != want.r || c.g != want.g || c.b != want.b) others += ink(img, line, c, 120).count;
    }
    report(others < 5, "no ink of the other outcomes' colours (" + std::to_string(others) + " pixels)");
}

// The keyboard's focus ring on the primary button alone: the toolkit's nav
// highlight (the dark theme's (66, 150, 250)), a 2-point line 3 points
// outside the button, rounded with it; the card beyond it, and no ring at
// the gear or the switches.
void check_focus_ring(const Image& img, const Layout& L) {
    if (!need(L, {"focus.card.primary"})) return;
    const Box primary = L.at("card.primary");
    const Box card = L.at("reachability_card");
    report(L.at("focus.card.primary") == primary, "the layout lists the primary button as focused: " + box_text(primary));
    std::string others;
    for (const auto& [name, b] : L.boxes) {
        if (name.starts_with("focus.") && !name.starts_with("focus.card.primary")) others += " " + name;
    }
    report(others.empty(), "no other control is listed as focused" + others);
    const Color ring = rgb(66, 150, 250);
    expect_exact(img, "ring left of the button", Point{primary.x0 - 2.5f, primary.cy()}, ring, 12);
    expect_exact(img, "ring right of the button", Point{primary.x1 + 2.5f, primary.cy()}, ring, 12);
    expect_exact(img, "ring above the button", Point{primary.cx(), primary.y0 - 2.5f}, ring, 12);
    const auto under_card = shadow(card) + std::vector<Layer>{{card, 20, CARD_FILL}};
    expect_model(img, "card beyond the ring", Point{primary.x0 - 7.0f, primary.cy()}, under_card);
    // Its corners follow the button's radius of 14 (the theme's 8 would run
    // through this point).
    expect_model(img, "card inside the ring's round corner", Point{primary.x0 - 0.5f, primary.y0 - 0.5f}, under_card);
    const Box gear = L.at("card.gear");
    expect_model(img, "no ring beside the gear", Point{gear.x1 + 2.5f, gear.cy()}, under_card);
    const Box remote = L.at("card.remote_access");
    expect_model(img, "no ring left of the switch row", Point{remote.x0 - 2.5f, remote.cy()}, under_card);
}

void check(const std::string& state, const Image& img, const Layout& L) {
    check_window(img);
    if (state == "account_name") {
        // A picture of the real window (moving background) signed in with an
        // account name of at least nine letters: only the name is checked.
        check_name_glyphs(img, L, 9);
        return;
    }
    if (state == "first_run") {
        if (!need(L, {"first_run", "first_run.install", "first_run.desktop", "first_run.title"})) return;
        const Box screen = L.at("first_run");
        report(screen == Box{190, 140, 610, 480}, "first-run screen at " + box_text(screen));
        report(!L.count("home_card") && !L.count("reachability_card"), "nothing but the first-run screen");
        check_no_account_chip(img, L);
        check_background(img);
        const auto under = shadow(screen) + std::vector<Layer>{{screen, 20, PAGE_FILL}};
        expect_model(img, "first-run frame fill", Point{screen.x0 + 8, screen.cy()}, under);
        const Box install = L.at("first_run.install");
        report(install.width() >= 220 && install.height() == 48 && std::fabs(install.cx() - 400) < 0.5f,
               "Install centred, at least 220 x 48: " + box_text(install));
        expect_model(img, "Install fill", Point{install.x0 + 12, install.cy()},
                     under + std::vector<Layer>{{install, 14, EMERALD_FILL}});
        const Ink mark = ink(img, L.at("first_run.desktop"), rgb(148, 163, 184), 40);
        report(mark.count > 5, "Desktop checkbox ticked (" + std::to_string(mark.count) + " pixels of the mark)");
        return;
    }
    if (state.starts_with("settings_")) {
        check_settings_outcome(state, img, L);
        return;
    }
    if (state == "settings") {
        if (!need(L, {"settings_page", "dimming", "settings.done", "settings.autostart"})) return;
        const Box page = L.at("settings_page");
        const std::vector<Layer> over = check_under_settings_page(img, L);
        check_primary(img, L, EMERALD_FILL, "Make reachable under the dimming", over);
        expect_model(img, "settings page fill", Point{page.x0 + 8, page.cy()}, over);
        const Box done = L.at("settings.done");
        report(done.x1 <= 580.5f && done.y0 >= 156 && done.height() >= 32, "Done at the header's right: " + box_text(done));
        const Box autostart = L.at("settings.autostart");
        expect_exact(img, "Open when Windows starts knob (on)", Point{autostart.x1 - 30, autostart.cy()}, KNOB);
        expect_model(img, "Open when Windows starts row (on)", Point{autostart.x0 + 8, autostart.cy()},
                     over + std::vector<Layer>{{autostart, 14, TOGGLE_ON}});
        return;
    }

    check_home(img, L, {}, state == "hosting_small_end", state == "hosting_small");
    check_background(img);
    if (state == "sign_in_no_browser") {
        // The browser did not open: the card says so on its status line and
        // its primary button, enabled while the sign-in waits, copies the page.
        check_status_dot(img, L, rgb(100, 116, 139));
        check_no_account_chip(img, L);
        if (!need(L, {"card.primary.copy_sign_in_link", "card.status"})) return;
        report(L.at("card.primary.copy_sign_in_link") == L.at("card.primary"), "the primary button copies the link");
        check_primary(img, L, EMERALD_FILL, "Copy sign-in link fill (enabled)");
        const Box line = L.at("card.status");
        const Box card = L.at("reachability_card");
        report(L.whole("card.status") && line.height() < 16 && line.width() > 200 && line.x0 >= card.x0 + 20 &&
                   line.x1 <= card.x1 - 20 && line.y1 <= L.at("card.primary").y0,
               "the browser line on one line above the button: " + box_text(line));
        const Ink text = ink(img, line, rgb(148, 163, 184), 90);
        report(text.count > 40, "browser line drawn (" + std::to_string(text.count) + " pixels of ink)");
        return;
    }
    if (state == "home_unlinked") {
        check_status_dot(img, L, rgb(100, 116, 139));
        check_no_account_chip(img, L);
        check_primary(img, L, EMERALD_FILL, "Sign in fill");
        report(!L.count("home.counts") && !L.count("home.generate_link"), "no counts and no invite button");
        return;
    }
    if (!state.starts_with("hosting_small")) check_status_dot(img, L, rgb(52, 211, 153));
    check_account_chip(img, L);
    if (state == "focus_ring") {
        check_primary(img, L, EMERALD_FILL, "Make reachable fill");
        check_focus_ring(img, L);
    } else if (state == "home_linked") {
        check_primary(img, L, EMERALD_FILL, "Make reachable fill");
        check_initials(img, L, 4, 9);  // one letter
        report(!L.count("home.generate_link"), "no invite button while idle");
    } else if (state.starts_with("hosting")) {
        check_hosting(state, img, L);
    } else if (state == "service_unreachable") {
        // Still hosting (the red Make unavailable), with the status line
        // saying the service cannot be reached, wholly in the home card's view.
        check_primary(img, L, RED_FILL, "Make unavailable fill");
        if (!need(L, {"home.status", "home.generate_link"})) return;
        const Box home = L.at("home_card");
        const Box status = L.at("home.status");
        report(L.whole("home.status") && status.x0 >= home.x0 + 20 - 0.5f && status.x1 <= home.x1 - 20 + 0.5f &&
                   status.y1 <= home.y1 && status.width() > 250,
               "the long status line in the home card's view: " + box_text(status));
        // One line of small antialiased text: few of its pixels reach the
        // full colour.
        const Ink text = ink(img, status, rgb(167, 243, 208), 150);
        report(text.count > 40, "status line drawn (" + std::to_string(text.count) + " pixels of ink)");
    } else if (state == "chip_initials") {
        // "ß" shows as two letters.
        check_initials(img, L, 11, 18);
    } else if (state == "chip_greek") {
        check_name_glyphs(img, L, 5);  // Ελένη Κ.
        check_initials(img, L, 4, 9);  // one letter
    } else if (state == "chip_cyrillic") {
        check_name_glyphs(img, L, 9);  // Иван Петров
        check_initials(img, L, 4, 9);  // one letter
    } else if (state == "chip_avatar") {
        const Box spot = L.at("chip.avatar");
        report(spot.width() == 26 && spot.height() == 26, "avatar square 26 x 26: " + box_text(spot));
        // Stretched over the whole square, corners included (not clipped to the circle).
        expect_exact(img, "avatar, top left corner", Point{spot.x0 + 1, spot.y0 + 1}, AVATAR);
        expect_exact(img, "avatar, bottom right corner", Point{spot.x1 - 2, spot.y1 - 2}, AVATAR);
        expect_exact(img, "avatar, centre", Point{spot.cx(), spot.cy()}, AVATAR);
        expect_exact(img, "avatar, inside its outline", Point{spot.cx(), spot.y0 + 4}, AVATAR);
    } else {
        report(false, "unknown state " + state);
    }
}

}  // namespace

// Two pictures of one state, pixel for pixel: the same size, and no
// component of any pixel more than `tolerance` apart. Prints the largest
// difference, how many pixels differ at all, and where the largest is.
int compare_pictures(const char* a_path, const char* b_path, int tolerance) {
    int aw = 0, ah = 0, bw = 0, bh = 0, channels = 0;
    unsigned char* a = stbi_load(a_path, &aw, &ah, &channels, 4);
    unsigned char* b = stbi_load(b_path, &bw, &bh, &channels, 4);
    if (a == nullptr || b == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", a == nullptr ? a_path : b_path);
        stbi_image_free(a);
        stbi_image_free(b);
        return 1;
    }
    report(aw == bw && ah == bh, "both pictures are " + std::to_string(aw) + " x " + std::to_string(ah) +
                                     " pixels (the other " + std::to_string(bw) + " x " + std::to_string(bh) + ")");
    if (aw == bw && ah == bh) {
        int largest = 0, differing = 0, at_x = 0, at_y = 0;
        for (int y = 0; y < ah; ++y) {
            for (int x = 0; x < aw; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(aw) + x) * 4;
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[i + c] - b[i + c]));
                if (d > 0) ++differing;
                if (d > largest) {
                    largest = d;
                    at_x = x;
                    at_y = y;
                }
            }
        }
        char line[200];
        std::snprintf(line, sizeof line,
                      "every pixel within %d of the other picture: largest difference %d at (%d, %d), %d pixels differ",
                      tolerance, largest, at_x, at_y, differing);
        report(largest <= tolerance, line);
    }
    stbi_image_free(a);
    stbi_image_free(b);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--same") {
        return compare_pictures(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: %s STATE SHOT.png SHOT.png.layout [PIXELS_PER_POINT]\n"
                     "       %s --same A.png B.png TOLERANCE\n",
                     argv[0], argv[0]);
        return 2;
    }
    Image img;
    if (argc == 5) img.scale = std::strtof(argv[4], nullptr);
    if (!(img.scale >= 0.5f && img.scale <= 4.0f)) {
        std::fprintf(stderr, "pixels per point out of range: %s\n", argv[4]);
        return 2;
    }
    int channels = 0;
    img.px = stbi_load(argv[2], &img.w, &img.h, &channels, 4);
    if (img.px == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    Layout layout;
    std::ifstream in(argv[3]);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        Box b;
        std::string mark;
        // The file has pixels; the checks work in points.
        if (fields >> name >> b.x0 >> b.y0 >> b.x1 >> b.y1) {
            layout.boxes[name] = Box{b.x0 / img.scale, b.y0 / img.scale, b.x1 / img.scale, b.y1 / img.scale};
            if (fields >> mark && mark == "clipped") layout.clipped.insert(name);
        }
    }
    const std::string state = argv[1];
    if (state.starts_with("hosting_small")) {
        W = 520.0f;
        H = 460.0f;
    }
    check(state, img, layout);
    stbi_image_free(img.px);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
