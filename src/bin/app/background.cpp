// The background's seeding and per-frame math, the chip's initials and the
// screens' rectangles.
#include "bin/app/background.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/utf8.h"

namespace vorna {
namespace {

constexpr std::array<BackgroundOrb, 3> ORB_TABLE{{
    {0.22f, 0.32f, 0.28f, 0.00035f, {52, 211, 153}},
    {0.78f, 0.52f, 0.34f, 0.00022f, {56, 189, 248}},
    {0.50f, 0.78f, 0.22f, 0.00028f, {167, 139, 250}},
}};

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// A lower-case letter of a block where upper and lower case alternate:
// upper at the even (or, with odd_upper, the odd) code points.
bool alternating_lower(char32_t c, char32_t first, char32_t last, bool odd_upper) {
    if (c < first || c > last) return false;
    return ((c & 1u) == 0) == odd_upper;
}

}  // namespace

std::uint64_t siphash_u64(std::uint64_t m, std::uint64_t k0, std::uint64_t k1, int compression, int finalisation) {
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    // The one 8-byte block (the integer's little-endian bytes are its value).
    v3 ^= m;
    for (int i = 0; i < compression; ++i) sip_round(v0, v1, v2, v3);
    v0 ^= m;
    // The final block: no bytes left over, the message length in the top byte.
    const std::uint64_t b = std::uint64_t{8} << 56;
    v3 ^= b;
    for (int i = 0; i < compression; ++i) sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < finalisation; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::size_t particle_count(float width, float height) {
    const double n = std::floor(static_cast<double>(width) * static_cast<double>(height) / 9000.0);
    return static_cast<std::size_t>(std::min(std::max(n, 80.0), 180.0));
}

Particle seeded_particle(std::uint64_t index, float width, float height) {
    const std::uint64_t q = siphash13_u64(index);
    Particle p;
    p.x = static_cast<float>((q >> 11) % 10000) / 10000.0f * width;
    p.y = static_cast<float>((q >> 23) % 10000) / 10000.0f * height;
    p.speed = static_cast<float>(q % 1000) / 1000.0f * 1.2f + 0.25f;
    p.size = static_cast<float>((q >> 7) % 100) / 100.0f * 1.4f + 0.6f;
    return p;
}

std::array<BackgroundOrb, 3> seeded_orbs(float width, float height) {
    const float m = std::min(width, height);
    std::array<BackgroundOrb, 3> orbs = ORB_TABLE;
    for (BackgroundOrb& orb : orbs) orb.radius *= m;
    return orbs;
}

void seed_background(HostApp& app, float width, float height) {
    app.bg_seeded_size = AreaSize{width, height};
    const std::size_t n = particle_count(width, height);
    app.particles.clear();
    for (std::size_t i = 0; i < n; ++i) app.particles.push_back(seeded_particle(i, width, height));
    const auto orbs = seeded_orbs(width, height);
    app.orbs.assign(orbs.begin(), orbs.end());
}

RgbaImage glow_image(const std::array<std::uint8_t, 3>& rgb) {
    RgbaImage image;
    image.width = image.height = GLOW_TEXTURE_SIDE;
    image.pixels.resize(static_cast<std::size_t>(GLOW_TEXTURE_SIDE) * GLOW_TEXTURE_SIDE * 4);
    constexpr double centre = 95.5;
    std::size_t i = 0;
    for (int r = 0; r < GLOW_TEXTURE_SIDE; ++r) {
        for (int c = 0; c < GLOW_TEXTURE_SIDE; ++c) {
            const double d = std::hypot(c - centre, r - centre);
            const double t = 1.0 - std::min(1.0, d / centre);
            const long alpha = std::lround(std::pow(t, 1.15) * 0.28 * 255.0);
            image.pixels[i++] = rgb[0];
            image.pixels[i++] = rgb[1];
            image.pixels[i++] = rgb[2];
            image.pixels[i++] = static_cast<std::uint8_t>(std::clamp(alpha, 0L, 255L));
        }
    }
    return image;
}

void ensure_orb_textures(HostApp& app, FrameAdapter& frame) {
    if (app.orb_textures[0]) return;
    for (std::size_t k = 0; k < app.orb_textures.size(); ++k) {
        const auto& rgb = k < app.orbs.size() ? app.orbs[k].rgb : ORB_TABLE[k].rgb;
        app.orb_textures[k] = frame.upload_texture("vornalink-orb-" + std::to_string(k), glow_image(rgb));
    }
}

float float_remainder(float a, float b) { return std::fmod(a, b); }

float animation_ms(Instant started_at, Instant now) {
    if (now < started_at) return 0.0f;
    return static_cast<float>(std::chrono::duration<double, std::milli>(now - started_at).count());
}

Point orb_centre(const BackgroundOrb& orb, float t, const Box& r) {
    const float a = t * orb.speed;
    return Point{r.x0 + r.width() * orb.anchor_x + 48.0f * std::sin(a),
                 r.y0 + r.height() * orb.anchor_y + 36.0f * std::cos(1.1f * a)};
}

float particle_x(const Particle& p, float t, float w) {
    const float drift = float_remainder(t * 0.008f * p.speed, w);
    return float_remainder(drift + p.x + w, w);
}

float particle_side(const Particle& p) { return std::max(p.size, 0.8f); }

std::uint8_t particle_alpha(const Particle& p) {
    const float a = 255.0f * std::clamp(0.22f + 0.35f * p.speed, 0.15f, 0.9f);
    return static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f));
}

VignetteRing vignette_ring(int i, const Box& r) {
    const float f = static_cast<float>(i) / 20.0f;
    const float mn = std::min(r.width(), r.height());
    const float mx = std::max(r.width(), r.height());
    const float span = 0.72f * mx - 0.15f * mn;
    VignetteRing ring;
    ring.centre = Point{r.x0 + r.width() / 2.0f, r.y0 + 0.42f * r.height()};
    ring.radius = 0.15f * mn + f * span;
    ring.width = span / 20.0f + 1.5f;
    const float alpha = std::min(160.0f, std::round(f * f * 0.55f * 255.0f));
    ring.alpha = static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
    return ring;
}

float glow_time(float t) { return std::floor(t / GLOW_STEP_MS) * GLOW_STEP_MS; }

std::vector<PixelBox> particle_patches(const std::vector<Particle>& particles, float t, const Box& r, Point scale,
                                       int width, int height) {
    std::vector<PixelBox> boxes;
    boxes.reserve(particles.size());
    const float w = r.width();
    for (const Particle& p : particles) {
        const float x = r.x0 + particle_x(p, t, w);
        const float y = r.y0 + p.y;
        const float s = particle_side(p);
        PixelBox b{static_cast<int>(std::floor(x * scale.x)) - 1, static_cast<int>(std::floor(y * scale.y)) - 1,
                   static_cast<int>(std::ceil((x + s) * scale.x)) + 1,
                   static_cast<int>(std::ceil((y + s) * scale.y)) + 1};
        b = PixelBox{std::max(b.x0, 0), std::max(b.y0, 0), std::min(b.x1, width), std::min(b.y1, height)};
        if (b.empty()) continue;
        // Merged with every box it shares pixels with; the grown box may then
        // reach boxes kept before, so those are taken in again.
        for (std::size_t i = 0; i < boxes.size();) {
            if (!boxes[i].shares_pixels(b)) {
                ++i;
                continue;
            }
            b = PixelBox{std::min(b.x0, boxes[i].x0), std::min(b.y0, boxes[i].y0), std::max(b.x1, boxes[i].x1),
                         std::max(b.y1, boxes[i].y1)};
            boxes[i] = boxes.back();
            boxes.pop_back();
            i = 0;
        }
        boxes.push_back(b);
    }
    return boxes;
}

bool account_chip_due(const HostApp& app) { return !app.first_run && app.signed_in && !app.display_name.empty(); }

Box account_chip_box(float name_width, const Box& r) {
    const float cw = name_width + 10.0f + 8.0f + 26.0f + 10.0f;
    const float left = r.x1 - cw - 16.0f;
    const float top = r.y0 + 14.0f;
    return Box{left, top, left + cw, top + 36.0f};
}

Point avatar_spot_centre(const Box& chip) { return Point{chip.x1 - 23.0f, chip.cy()}; }

std::u32string full_upper_case(char32_t c) {
    // Basic Latin and Latin-1.
    if (c >= U'a' && c <= U'z') return {static_cast<char32_t>(c - 0x20)};
    if (c == 0x00DF) return U"SS";
    if (c == 0x00B5) return {0x039C};
    if (c == 0x00FF) return {0x0178};
    if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return {static_cast<char32_t>(c - 0x20)};
    // Latin Extended-A.
    if (c == 0x0131) return U"I";
    if (c == 0x0149) return {0x02BC, U'N'};
    if (c == 0x017F) return U"S";
    if (alternating_lower(c, 0x0100, 0x012F, false) || alternating_lower(c, 0x0132, 0x0137, false) ||
        alternating_lower(c, 0x0139, 0x0148, true) || alternating_lower(c, 0x014A, 0x0177, false) ||
        alternating_lower(c, 0x0179, 0x017E, true)) {
        return {static_cast<char32_t>(c - 1)};
    }
    // Greek.
    switch (c) {
        case 0x0390: return {0x0399, 0x0308, 0x0301};
        case 0x03B0: return {0x03A5, 0x0308, 0x0301};
        case 0x03AC: return {0x0386};
        case 0x03C2: return {0x03A3};
        case 0x03CC: return {0x038C};
        case 0x03CD: return {0x038E};
        case 0x03CE: return {0x038F};
        case 0x03D0: return {0x0392};
        case 0x03D1: return {0x0398};
        case 0x03D5: return {0x03A6};
        case 0x03D6: return {0x03A0};
        case 0x03F0: return {0x039A};
        case 0x03F1: return {0x03A1};
        case 0x03F5: return {0x0395};
        default: break;
    }
    if (c >= 0x03AD && c <= 0x03AF) return {static_cast<char32_t>(c - 0x25)};
    if (c >= 0x03B1 && c <= 0x03CB) return {static_cast<char32_t>(c - 0x20)};
    // Cyrillic.
    if (c >= 0x0430 && c <= 0x044F) return {static_cast<char32_t>(c - 0x20)};
    if (c >= 0x0450 && c <= 0x045F) return {static_cast<char32_t>(c - 0x50)};
    if (c == 0x04CF) return {0x04C0};
    if (alternating_lower(c, 0x0460, 0x0481, false) || alternating_lower(c, 0x048A, 0x04BF, false) ||
        alternating_lower(c, 0x04C1, 0x04CE, true) || alternating_lower(c, 0x04D0, 0x04FF, false)) {
        return {static_cast<char32_t>(c - 1)};
    }
    // Latin ligatures.
    switch (c) {
        case 0xFB00: return U"FF";
        case 0xFB01: return U"FI";
        case 0xFB02: return U"FL";
        case 0xFB03: return U"FFI";
        case 0xFB04: return U"FFL";
        case 0xFB05:
        case 0xFB06: return U"ST";
        default: break;
    }
    // Fullwidth Latin.
    if (c >= 0xFF41 && c <= 0xFF5A) return {static_cast<char32_t>(c - 0x20)};
    return {c};
}

std::string account_initials(std::string_view display_name) {
    if (display_name.empty()) return {};
    std::string out;
    for (char32_t c : full_upper_case(first_code_point(display_name))) append_utf8(out, c);
    return out;
}

ScreenAreas screen_areas(const Box& r, bool first_run, bool settings_open) {
    ScreenAreas a;
    const float w = r.width();
    const float h = r.height();
    const float cx = r.cx();
    const float cy = r.cy();
    a.first_run = first_run;
    if (first_run) {
        const float fw = std::min(w - 40.0f, 420.0f);
        const float fh = std::min(h - 48.0f, 340.0f);
        a.first_run_screen = Box{cx - fw / 2.0f, cy - fh / 2.0f, cx + fw / 2.0f, cy + fh / 2.0f};
        return a;
    }
    const float cw = std::min(w - 40.0f, 400.0f);
    a.reachability_card = Box{cx - cw / 2.0f, r.y1 - 262.0f, cx + cw / 2.0f, r.y1 - 14.0f};
    // The home card's content is taller than 148 points as soon as a session
    // is up, so the card takes the whole space above the reachability card.
    const float hw = std::min(w, 420.0f);
    const float home_top = r.y0 + 36.0f;
    a.home_card = Box{cx - hw / 2.0f, home_top, cx + hw / 2.0f,
                      std::max(home_top, a.reachability_card.y0 - HOME_CARD_GAP)};
    a.settings_open = settings_open;
    if (settings_open) {
        const float sh = std::min(h - 64.0f, 340.0f);
        a.settings_page = Box{a.reachability_card.x0, cy - sh / 2.0f, a.reachability_card.x1, cy + sh / 2.0f};
    }
    return a;
}

}  // namespace vorna
