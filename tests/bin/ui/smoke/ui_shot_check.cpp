// Checks a screenshot of vorna_ui_smoke pixel by pixel:
//   vorna_ui_shot_check out.png out.png.layout
// The layout file gives each widget's rectangle; the expected colours are the
// widgets' colours blended over the window background as the renderer does.
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bin/ui/colors.h"
#include "platform/args.h"
#include "platform/utf8.h"

namespace {

using vorna::ui::blend_over;
using vorna::ui::Color;
using vorna::ui::rgb;
using vorna::ui::rgba;

// One layout rectangle; w and h assume x1 >= x0 and y1 >= y0, and mid_y gives the sampling row,
// e.g. y0 100 and y1 148 give 124.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float mid_y() const { return (y0 + y1) * 0.5f; }
    float mid_x() const { return (x0 + x1) * 0.5f; }
    float w() const { return x1 - x0; }
    float h() const { return y1 - y0; }
};

struct Image {
    int w = 0, h = 0;
    unsigned char* px = nullptr;
    // Floors both coordinates, so (10.7, 3.2) reads pixel (10, 3); anything outside the image
    // yields transparent black, so a misplaced widget fails its check instead of reading past the
    // buffer.
    Color at(float x, float y) const {
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        if (ix < 0 || iy < 0 || ix >= w || iy >= h) return Color{0, 0, 0, 0};
        // Rows are w pixels of 4 bytes each, because the loader is asked for 4 channels whatever
        // the file holds.
        const unsigned char* p = px + (static_cast<std::size_t>(iy) * static_cast<std::size_t>(w) +
                                       static_cast<std::size_t>(ix)) * 4;
        return Color{p[0], p[1], p[2], p[3]};
    }
};

// Shared by both expect helpers; main's exit status depends only on failed.
int passed = 0, failed = 0;

void expect_color(const Image& img, const char* what, float x, float y, Color want, int tolerance = 4) {
    const Color got = img.at(x, y);
    // Only r, g and b are compared, each within tolerance on its own; alpha is ignored.
    const bool ok = std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                    std::abs(got.b - want.b) <= tolerance;
    std::printf("%s %-28s at (%4.0f,%4.0f): got (%3d,%3d,%3d) want (%3d,%3d,%3d)\n", ok ? "ok  " : "FAIL", what, x, y,
                got.r, got.g, got.b, want.r, want.g, want.b);
    (ok ? passed : failed)++;
}

void expect_true(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

}  // namespace

// Exit status is 2 for wrong usage, 1 when the screenshot or layout can't be used, otherwise 1 if
// any check failed and 0 if all passed.
int main(int argc, char** argv) {
    const std::vector<std::string> args = vorna::program_arguments(argc, argv);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vorna_ui_shot_check SHOT.png SHOT.png.layout\n");
        return 2;
    }
    Image img;
    int channels = 0;
    // stb takes the path as UTF-8 text.
    img.px = stbi_load(args[0].c_str(), &img.w, &img.h, &channels, 4);
    if (img.px == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", args[0].c_str());
        return 1;
    }
    std::map<std::string, Box> boxes;
    // A missing layout file reads no lines, so the required-name check below reports it.
    std::ifstream layout(vorna::u8path(args[1]));
    std::string line;
    while (std::getline(layout, line)) {
        std::istringstream in(line);
        std::string name;
        Box b;
        // Lines that don't parse as a name and four numbers are skipped; a repeated name keeps its
        // last rectangle.
        if (in >> name >> b.x0 >> b.y0 >> b.x1 >> b.y1) boxes[name] = b;
    }
    // Checked before any lookup, so the boxes[...] reads below never insert a zero-sized box for a
    // missing name.
    for (const char* name : {"toggle_on", "toggle_off", "accent_emerald", "accent_amber", "accent_red", "pill",
                             "pill_empty", "caption"}) {
        if (!boxes.count(name)) {
            std::fprintf(stderr, "layout lacks %s\n", name);
            return 1;
        }
    }

    const Color bg = rgb(2, 6, 23);
    // A wrong size is counted as a failure but doesn't stop the run; the remaining checks still
    // report.
    expect_true(img.w == 800 && img.h == 620, "window is 800 x 620 (got " + std::to_string(img.w) + " x " +
                                                  std::to_string(img.h) + ")");
    // Background is sampled 10 pixels in from two opposite corners with tolerance 1.
    expect_color(img, "window background", 10, 10, bg, 1);
    expect_color(img, "window background", static_cast<float>(img.w) - 10, static_cast<float>(img.h) - 10, bg, 1);

    const Box on = boxes["toggle_on"], off = boxes["toggle_off"];
    expect_true(on.w() == 360 && on.h() == 48, "toggle row is 360 x 48 in a 360-wide region");
    const Color card_on = blend_over(bg, rgba(6, 78, 59, 140));
    const Color card_off = blend_over(bg, rgba(15, 23, 42, 160));
    // Knob position tells the states apart: with x1 = 400 the knob is sampled at 370 when on and
    // at 354 when off, and each track sample lies on the side away from its knob.
    expect_color(img, "toggle on: card", on.x0 + 8, on.mid_y(), card_on);
    expect_color(img, "toggle on: track", on.x1 - 52, on.mid_y(), blend_over(card_on, rgba(16, 185, 129, 220)));
    expect_color(img, "toggle on: knob", on.x1 - 30, on.mid_y(), rgb(248, 250, 252));
    expect_color(img, "toggle off: card", off.x0 + 8, off.mid_y(), card_off);
    expect_color(img, "toggle off: track", off.x1 - 24, off.mid_y(), blend_over(card_off, rgba(51, 65, 85, 220)));
    expect_color(img, "toggle off: knob", off.x1 - 46, off.mid_y(), rgb(248, 250, 252));
    // A wider tolerance of 6 applies to this track sample beside the off knob.
    expect_color(img, "toggle off: left of knob", off.x1 - 58, off.mid_y(),
                 blend_over(card_off, rgba(51, 65, 85, 220)), 6);

    const Box em = boxes["accent_emerald"];
    expect_true(em.w() >= 220 && em.h() == 48, "accent button at least 220 x 48");
    expect_color(img, "accent emerald: fill", em.x0 + 10, em.mid_y(), blend_over(bg, rgba(5, 150, 105, 230)));
    const Box am = boxes["accent_amber"];
    expect_color(img, "accent amber: fill", am.x0 + 10, am.mid_y(), blend_over(bg, rgba(180, 83, 9, 220)));
    const Box red = boxes["accent_red"];
    expect_color(img, "accent red: fill", red.x0 + 10, red.mid_y(), blend_over(bg, rgba(185, 28, 28, 210)));

    const Box pill = boxes["pill"];
    expect_true(pill.h() == 32, "pill button 32 high");
    // Sampled 4 pixels below the top edge at the horizontal centre, not at the box's centre.
    expect_color(img, "pill: fill", pill.mid_x(), pill.y0 + 4, blend_over(bg, rgba(30, 41, 59, 200)));
    expect_true(boxes["pill_empty"].h() >= 32, "empty pill button at least 32 high");

    // Some caption text was drawn: a pixel of the caption box differs from the background.
    const Box cap = boxes["caption"];
    bool inked = false;
    // Scans row by row and stops at the first inked pixel; e.g. a pixel (100, 100, 100) against
    // (2, 6, 23) differs by 98 + 94 + 77 = 269, above 60.
    for (float y = cap.y0; y < cap.y1 && !inked; y += 1) {
        for (float x = cap.x0; x < cap.x1 && !inked; x += 1) {
            const Color c = img.at(x, y);
            inked = std::abs(c.r - bg.r) + std::abs(c.g - bg.g) + std::abs(c.b - bg.b) > 60;
        }
    }
    expect_true(inked, "section caption drawn");

    stbi_image_free(img.px);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
