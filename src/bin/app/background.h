// The animated background, the account chip and the placement of the
// screens, as plain math the drawing layer paints from: the seeding of the
// particles (SipHash-1-3 of their index) and the three glows, the glow
// texture's pixels, each frame's drift, alphas and vignette rings, the chip's
// initials and rectangle, and the rectangles every screen gets.
//
// Everything here is a pure function of its inputs except seed_background
// and ensure_orb_textures, which fill HostApp's fields. Main thread for
// those two; the rest on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bin/app/frame_adapter.h"
#include "bin/app/host_app.h"
#include "image/own_image.h"

namespace vorna {

// ---- seeding -------------------------------------------------------------------

// SipHash with the 128-bit key (k0, k1) over the 8-byte little-endian form
// of m, with that many compression rounds per block and finalisation rounds.
std::uint64_t siphash_u64(std::uint64_t m, std::uint64_t k0, std::uint64_t k1, int compression, int finalisation);

// SipHash-1-3 (one compression round per block, three finalisation rounds),
// all-zero key unless given, over the 8-byte little-endian form of m.
inline std::uint64_t siphash13_u64(std::uint64_t m, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
    return siphash_u64(m, k0, k1, 1, 3);
}

// floor(w × h / 9000), raised to 80, then lowered to 180.
std::size_t particle_count(float width, float height);

// Particle i of an area of that size (zero-key SipHash of i).
Particle seeded_particle(std::uint64_t index, float width, float height);

// The three glows of an area of that size: emerald, sky blue and violet.
std::array<BackgroundOrb, 3> seeded_orbs(float width, float height);

// Rebuilds particles and orbs for an area of that size and stores the size
// in bg_seeded_size. The result depends on the size alone.
void seed_background(HostApp& app, float width, float height);

// ---- the glow textures ------------------------------------------------------------

inline constexpr int GLOW_TEXTURE_SIDE = 192;

// The glow image of one colour: 192 × 192 RGBA, the colour everywhere and an
// alpha falling from 71 at the centre to 0 at 95.5 pixels from it
// (round((1 − min(1, d / 95.5))^1.15 × 0.28 × 255)).
RgbaImage glow_image(const std::array<std::uint8_t, 3>& rgb);

// When the first glow texture is absent, makes all three from the orbs'
// colours ("vornalink-orb-0" to "-2", linear filtering) and stores them,
// replacing any that were there. Without seeded orbs the table's colours
// are used.
void ensure_orb_textures(HostApp& app, FrameAdapter& frame);

// ---- one frame of the background ------------------------------------------------

// The floating-point remainder of a / b with the sign of a (C's fmodf).
float float_remainder(float a, float b);

// Milliseconds since started_at as a 32-bit float; 0 when the clock reads
// earlier than started_at.
float animation_ms(Instant started_at, Instant now);

// A point in points.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

// A rectangle in points.
struct Box {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    float cx() const { return (x0 + x1) * 0.5f; }
    float cy() const { return (y0 + y1) * 0.5f; }
    bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    bool operator==(const Box&) const = default;
};

// The glow's centre at animation time t (ms) in the area r.
Point orb_centre(const BackgroundOrb& orb, float t, const Box& r);

// The particle's horizontal offset from the area's left edge at time t in
// an area w wide: the drift wraps round, the vertical position stays.
float particle_x(const Particle& p, float t, float w);

// max(size, 0.8).
float particle_side(const Particle& p);

// 255 × clamp(0.22 + 0.35 × speed, 0.15, 0.9), truncated.
std::uint8_t particle_alpha(const Particle& p);

// One of the twenty vignette rings (i from 1 to 20) of the area r.
struct VignetteRing {
    Point centre;
    float radius = 0.0f;
    float width = 0.0f;
    std::uint8_t alpha = 0;
};
VignetteRing vignette_ring(int i, const Box& r);
inline constexpr int VIGNETTE_RINGS = 20;

// ---- the still layer ---------------------------------------------------------------

// The window paints what does not move once: the vignette for each size of
// the window, and with it the base fill and the glows, which move a few
// points a second, again each time GLOW_STEP_MS have passed. A frame then
// paints anew only the pixels around the particles.

// The animation time the glows are painted at: t held GLOW_STEP_MS at a time
// (the fastest glow moves at most 1.7 points a step, where its soft edge
// changes by about a level of the 256 a pixel has).
inline constexpr float GLOW_STEP_MS = 100.0f;
float glow_time(float t);

// The pixels from column x0 and row y0 up to, not including, x1 and y1.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool shares_pixels(const PixelBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    bool operator==(const PixelBox&) const = default;
};

// The pixels a particle of the area r touches at time t, with one more on
// every side, at `scale` pixels a point (each axis), within a picture of
// width x height pixels; boxes that share pixels are merged into the box
// around both, so no two of the result share one. Empty boxes are left out.
std::vector<PixelBox> particle_patches(const std::vector<Particle>& particles, float t, const Box& r, Point scale,
                                       int width, int height);

// ---- the account chip ------------------------------------------------------------

// Whether the chip shows: not on the first-run screen, signed in and a
// display name (not trimmed).
bool account_chip_due(const HostApp& app);

// The chip's rectangle for a name nw points wide, in the panel r.
Box account_chip_box(float name_width, const Box& r);

// The avatar spot's centre in the chip.
Point avatar_spot_centre(const Box& chip);

// The full upper-case form of one character. Covers Basic Latin, Latin-1
// (ß becomes "SS", ÿ "Ÿ", µ "Μ"), Latin Extended-A (ŉ becomes "ʼN", ı "I",
// ſ "S"), Greek (ς "Σ", the accented vowels, ΐ and ΰ in three characters),
// Cyrillic (а–я, ѐ–џ and the paired letters up to U+04FF), the Latin
// ligatures ﬀ to ﬆ ("FF", "FI", "FL", "FFI", "FFL", "ST", "ST") and the
// fullwidth Latin letters; any other character stays as it is.
std::u32string full_upper_case(char32_t c);

// The chip's initials: the first character of the name in its full
// upper-case form, as UTF-8. An ill-formed first byte gives U+FFFD; an empty
// name gives the empty text.
std::string account_initials(std::string_view display_name);

// ---- where the screens go ---------------------------------------------------------

// Space between the home card's bottom and the reachability card.
inline constexpr float HOME_CARD_GAP = 8.0f;

struct ScreenAreas {
    bool first_run = false;
    Box first_run_screen;  // only on the first-run screen
    Box home_card;         // from 36 below the top to HOME_CARD_GAP above the
                           // reachability card, min(W, 420) wide
    Box reachability_card; // from 262 to 14 above the bottom, min(W − 40, 400) wide
    bool settings_open = false;
    Box settings_page;     // the card's width, min(H − 64, 340) high, centred
};

// The rectangles of the screens in the panel r for that state.
ScreenAreas screen_areas(const Box& r, bool first_run, bool settings_open);

}  // namespace vorna
