// The background's seeding and per-frame math, the chip's initials and the
// screens' rectangles.
#include "bin/app/background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace vorna {
namespace {

TEST(Background, SipHashMatchesTheReferenceAndTheSeedingValues) {
    // The reference implementation's SipHash-2-4 vector for the key
    // 00 01 .. 0f and the 8-byte message 00 01 .. 07 checks the rounds and
    // the final block; the zero-key 1-3 values are what the seeding uses.
    EXPECT_EQ(siphash_u64(0x0706050403020100ULL, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4),
              0x93f5f5799a932462ULL);
    const std::uint64_t q0 = siphash13_u64(0);
    EXPECT_EQ((q0 >> 11) % 10000, 8371u);
    EXPECT_EQ((q0 >> 23) % 10000, 1105u);
    EXPECT_EQ(q0 % 1000, 413u);
    EXPECT_EQ((q0 >> 7) % 100, 48u);
    const std::uint64_t q1 = siphash13_u64(1);
    EXPECT_EQ((q1 >> 11) % 10000, 8245u);
    EXPECT_EQ((q1 >> 23) % 10000, 9203u);
    EXPECT_EQ(q1 % 1000, 257u);
    EXPECT_EQ((q1 >> 7) % 100, 31u);
}

TEST(Background, ParticleCountIsTheAreaOver9000Clamped) {
    struct Case {
        float w, h;
        std::size_t n;
    };
    for (const Case& c : {Case{1280, 720, 102}, Case{520, 460, 80}, Case{1920, 1080, 180}, Case{800, 620, 80},
                          Case{1200, 900, 120}, Case{0, 0, 80}}) {
        EXPECT_EQ(particle_count(c.w, c.h), c.n) << c.w << " x " << c.h;
    }
}

TEST(Background, SeedingDependsOnTheSizeAlone) {
    HostApp app(AppSeams{std::make_shared<ManualClock>(), std::make_shared<RecordingJobStarter>()});
    seed_background(app, 1280, 720);
    EXPECT_EQ(app.bg_seeded_size, (AreaSize{1280, 720}));
    ASSERT_EQ(app.particles.size(), 102u);
    const Particle& p0 = app.particles[0];
    EXPECT_NEAR(p0.x, 1071.49f, 0.01f);
    EXPECT_NEAR(p0.y, 79.56f, 0.01f);
    EXPECT_NEAR(p0.speed, 0.7456f, 1e-5f);
    EXPECT_NEAR(p0.size, 1.272f, 1e-5f);
    const Particle& p1 = app.particles[1];
    EXPECT_NEAR(p1.x, 1055.36f, 0.01f);
    EXPECT_NEAR(p1.y, 662.62f, 0.01f);
    EXPECT_NEAR(p1.speed, 0.5584f, 1e-5f);
    EXPECT_NEAR(p1.size, 1.034f, 1e-5f);
    for (const Particle& p : app.particles) {
        EXPECT_GE(p.speed, 0.25f);
        EXPECT_LT(p.speed, 1.45f);
        EXPECT_GE(p.size, 0.6f);
        EXPECT_LE(p.size, 1.986f + 1e-6f);
    }

    const auto first = app.particles;
    seed_background(app, 520, 460);
    EXPECT_EQ(app.particles.size(), 80u);
    seed_background(app, 1280, 720);
    EXPECT_EQ(app.particles, first);

    ASSERT_EQ(app.orbs.size(), 3u);
    EXPECT_FLOAT_EQ(app.orbs[0].radius, 0.28f * 720);
    EXPECT_FLOAT_EQ(app.orbs[1].radius, 0.34f * 720);
    EXPECT_FLOAT_EQ(app.orbs[2].radius, 0.22f * 720);
    EXPECT_EQ(app.orbs[1].rgb, (std::array<std::uint8_t, 3>{56, 189, 248}));
    EXPECT_FLOAT_EQ(app.orbs[2].anchor_y, 0.78f);
    EXPECT_FLOAT_EQ(app.orbs[0].speed, 0.00035f);
}

TEST(Background, GlowImageFallsFrom71AtTheCentreTo0AtTheRim) {
    const RgbaImage img = glow_image({52, 211, 153});
    ASSERT_TRUE(img.valid());
    ASSERT_EQ(img.width, 192);
    auto alpha = [&](int c, int r) { return img.pixels[(static_cast<std::size_t>(r) * 192 + c) * 4 + 3]; };
    for (auto [c, r] : {std::pair{95, 95}, {96, 95}, {95, 96}, {96, 96}}) EXPECT_EQ(alpha(c, r), 71);
    for (auto [c, r] : {std::pair{0, 0}, {191, 0}, {0, 191}, {191, 191}, {0, 95}}) EXPECT_EQ(alpha(c, r), 0);
    EXPECT_EQ(img.pixels[0], 52);
    EXPECT_EQ(img.pixels[1], 211);
    EXPECT_EQ(img.pixels[2], 153);
    // Half way out: (1 − 0.5)^1.15 × 0.28 × 255 = 32.2.
    EXPECT_NEAR(alpha(95, 48), 32, 1);
}

TEST(Background, OrbTexturesAreMadeOnceWhileTheFirstIsPresent) {
    HostApp app(AppSeams{std::make_shared<ManualClock>(), std::make_shared<RecordingJobStarter>()});
    seed_background(app, 800, 620);
    HeadlessFrame frame;
    ensure_orb_textures(app, frame);
    ASSERT_EQ(frame.uploads().size(), 3u);
    EXPECT_EQ(frame.uploads()[2].name, "vornalink-orb-2");
    EXPECT_EQ(frame.uploads()[0].width, 192);
    ensure_orb_textures(app, frame);
    EXPECT_EQ(frame.uploads().size(), 3u);
    app.orb_textures[0].reset();
    ensure_orb_textures(app, frame);
    EXPECT_EQ(frame.uploads().size(), 6u) << "all three are made again";
    EXPECT_EQ(frame.live_textures(), 3);
}

TEST(Background, RemainderKeepsTheDividendsSignAndParticlesWrap) {
    EXPECT_FLOAT_EQ(float_remainder(7.5f, 2.0f), 1.5f);
    EXPECT_FLOAT_EQ(float_remainder(-7.5f, 2.0f), -1.5f);
    EXPECT_FLOAT_EQ(float_remainder(-0.5f, 800.0f), -0.5f);

    Particle p{790.0f, 100.0f, 1.0f, 1.0f};
    EXPECT_FLOAT_EQ(particle_x(p, 0.0f, 800.0f), 790.0f);
    // 20 points of drift take it past the right edge: it reappears at 10.
    EXPECT_NEAR(particle_x(p, 2500.0f, 800.0f), 10.0f, 1e-3f);
    // A window narrower than the seeded position still lands inside it.
    EXPECT_NEAR(particle_x(p, 0.0f, 500.0f), 290.0f, 1e-3f);

    EXPECT_FLOAT_EQ(particle_side(Particle{0, 0, 1.0f, 0.6f}), 0.8f);
    EXPECT_FLOAT_EQ(particle_side(Particle{0, 0, 1.0f, 1.5f}), 1.5f);
    EXPECT_EQ(particle_alpha(Particle{0, 0, 0.25f, 1}), 78);   // 255 × 0.3075
    EXPECT_EQ(particle_alpha(Particle{0, 0, 1.449f, 1}), 185);  // 255 × 0.72715
}

TEST(Background, AnimationClockNeverRunsBackwards) {
    const Instant t0 = Instant{} + std::chrono::hours(2);
    EXPECT_FLOAT_EQ(animation_ms(t0, t0 + std::chrono::milliseconds(1500)), 1500.0f);
    EXPECT_FLOAT_EQ(animation_ms(t0, t0 - std::chrono::seconds(1)), 0.0f);
}

TEST(Background, GlowsDriftOnSmallEllipses) {
    const BackgroundOrb orb{0.22f, 0.32f, 200.0f, 0.00035f, {52, 211, 153}};
    const Box r{0, 0, 800, 620};
    EXPECT_NEAR(orb_centre(orb, 0, r).x, 176.0f, 1e-3f);
    EXPECT_NEAR(orb_centre(orb, 0, r).y, 198.4f + 36.0f, 1e-3f);
    const float quarter = static_cast<float>(std::numbers::pi / 2.0 / 0.00035);
    EXPECT_NEAR(orb_centre(orb, quarter, r).x, 176.0f + 48.0f, 1e-2f);
    EXPECT_NEAR(orb_centre(orb, 0, Box{10, 20, 810, 640}).x, 186.0f, 1e-3f);
}

TEST(Background, VignetteRingsDarkenTowardsTheEdges) {
    const Box r{0, 0, 800, 620};
    EXPECT_EQ(vignette_ring(1, r).alpha, 0);
    EXPECT_EQ(vignette_ring(10, r).alpha, 35);
    EXPECT_EQ(vignette_ring(20, r).alpha, 140);
    const VignetteRing last = vignette_ring(20, r);
    EXPECT_FLOAT_EQ(last.centre.x, 400.0f);
    EXPECT_FLOAT_EQ(last.centre.y, 0.42f * 620.0f);
    const float span = 0.72f * 800 - 0.15f * 620;
    EXPECT_FLOAT_EQ(last.radius, 0.15f * 620 + span);
    EXPECT_FLOAT_EQ(last.width, span / 20 + 1.5f);
}

TEST(AccountChip, ShowsOnlyWhenSignedInWithANameOffTheFirstRunScreen) {
    HostApp app(AppSeams{std::make_shared<ManualClock>(), std::make_shared<RecordingJobStarter>()});
    EXPECT_FALSE(account_chip_due(app));
    app.signed_in = true;
    EXPECT_FALSE(account_chip_due(app)) << "no name";
    app.display_name = " ";
    EXPECT_TRUE(account_chip_due(app)) << "the name is not trimmed";
    app.first_run = true;
    EXPECT_FALSE(account_chip_due(app));
    app.first_run = false;
    app.signed_in = false;
    EXPECT_FALSE(account_chip_due(app));

    const Box chip = account_chip_box(40.0f, Box{0, 0, 800, 620});
    EXPECT_EQ(chip, (Box{800 - 94 - 16, 14, 800 - 16, 50}));
    EXPECT_EQ(avatar_spot_centre(chip), (Point{800 - 16 - 23, 32}));
}

TEST(AccountChip, InitialsAreTheFullUpperCaseOfTheFirstCharacter) {
    struct Case {
        const char* name;
        const char* initials;
    };
    for (const Case& c : {
             Case{"ann", "A"},
             Case{"Bob", "B"},
             Case{"\xC3\x9F" "ara", "SS"},            // ß
             Case{"\xC3\xA9lodie", "\xC3\x89"},       // é → É
             Case{"\xC3\xBF", "\xC5\xB8"},            // ÿ → Ÿ
             Case{"\xC5\x82ukasz", "\xC5\x81"},       // ł → Ł
             Case{"\xC5\x89x", "\xCA\xBCN"},          // ŉ → ʼN
             Case{"\xC4\xB1", "I"},                   // dotless ı → I
             Case{"\xCF\x82", "\xCE\xA3"},            // final ς → Σ
             Case{"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // ΐ → Ϊ́ in three characters
             Case{"\xD0\xB6\xD0\xB5", "\xD0\x96"},    // ж → Ж
             Case{"\xD1\x91", "\xD0\x81"},            // ё → Ё
             Case{"\xEF\xAC\x81x", "FI"},             // ﬁ
             Case{"4you", "4"},
             Case{"\xC3\x97", "\xC3\x97"},            // × has no case
             Case{"\xFF" "abc", "\xEF\xBF\xBD"},      // an ill-formed start
             Case{"", ""},
         }) {
        EXPECT_EQ(account_initials(c.name), c.initials) << c.name;
    }
}

TEST(ScreenPlacement, RectanglesFollowTheWindowSize) {
    const ScreenAreas a = screen_areas(Box{0, 0, 800, 620}, false, true);
    EXPECT_EQ(a.home_card, (Box{190, 36, 610, 350})) << "down to 8 above the reachability card";
    EXPECT_EQ(a.reachability_card, (Box{200, 358, 600, 606}));
    EXPECT_EQ(a.settings_page, (Box{200, 140, 600, 480}));

    const ScreenAreas small = screen_areas(Box{0, 0, 520, 460}, false, true);
    EXPECT_EQ(small.home_card, (Box{50, 36, 470, 190}));
    EXPECT_FLOAT_EQ(small.settings_page.width(), 400.0f);
    EXPECT_FLOAT_EQ(small.settings_page.height(), 340.0f);
    EXPECT_EQ(small.reachability_card, (Box{60, 198, 460, 446}));

    const ScreenAreas narrow = screen_areas(Box{0, 0, 400, 380}, false, true);
    EXPECT_EQ(narrow.home_card, (Box{0, 36, 400, 110}));
    EXPECT_EQ(screen_areas(Box{0, 0, 400, 280}, false, false).home_card, (Box{0, 36, 400, 36}))
        << "never upside down";
    EXPECT_FLOAT_EQ(narrow.settings_page.width(), 360.0f);
    EXPECT_FLOAT_EQ(narrow.settings_page.height(), 316.0f);

    const ScreenAreas first = screen_areas(Box{0, 0, 800, 620}, true, true);
    EXPECT_TRUE(first.first_run);
    EXPECT_EQ(first.first_run_screen, (Box{190, 140, 610, 480}));
    EXPECT_FALSE(first.settings_open) << "nothing but the first-run screen";
    EXPECT_EQ(screen_areas(Box{0, 0, 520, 460}, true, false).first_run_screen, (Box{50, 60, 470, 400}));
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

// One particle at (x, y) of that side, standing still.
Particle still_particle(float x, float y, float size) { return Particle{x, y, 0.25f, size}; }

TEST(StillLayer, GlowsArePaintedAtTimesHeldAStepLong) {
    EXPECT_EQ(glow_time(0.0f), 0.0f);
    EXPECT_EQ(glow_time(GLOW_STEP_MS - 0.5f), 0.0f);
    EXPECT_EQ(glow_time(GLOW_STEP_MS), GLOW_STEP_MS);
    EXPECT_EQ(glow_time(10 * GLOW_STEP_MS + 1.0f), 10 * GLOW_STEP_MS);
}

TEST(StillLayer, EachParticleGetsItsPixelsAndOneMoreOnEverySide) {
    const Box r{0, 0, 800, 620};
    struct Case {
        const char* what;
        Particle p;
        Point scale;
        PixelBox want;
    };
    const Case cases[] = {
        // 1.27 wide from 10.5: pixels 10 to 11 are touched.
        {"inside pixels", still_particle(10.5f, 20.25f, 1.27f), {1, 1}, {9, 19, 13, 23}},
        {"on pixel edges", still_particle(10.0f, 20.0f, 2.0f), {1, 1}, {9, 19, 13, 23}},
        {"at 1.5 pixels a point", still_particle(10.5f, 20.25f, 1.27f), {1.5f, 1.5f}, {14, 29, 19, 34}},
        {"cut at the top left", still_particle(0.0f, 0.0f, 1.0f), {1, 1}, {0, 0, 2, 2}},
        {"cut at the bottom right", still_particle(799.5f, 619.5f, 2.0f), {1, 1}, {798, 618, 800, 620}},
    };
    for (const Case& c : cases) {
        const auto boxes = particle_patches({c.p}, 0.0f, r, c.scale,
                                            static_cast<int>(800 * c.scale.x), static_cast<int>(620 * c.scale.y));
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0], c.want) << c.what;
    }
}

TEST(StillLayer, PatchesThatSharePixelsBecomeOneAndNoTwoOverlap) {
    const Box r{0, 0, 800, 620};
    // A and C lie apart; B, added last, reaches both: one box around all three.
    const std::vector<Particle> chain{still_particle(10, 10, 1), still_particle(15.5f, 10, 1),
                                      still_particle(12.5f, 10, 1)};
    EXPECT_EQ(particle_patches(chain, 0.0f, r, {1, 1}, 800, 620), (std::vector<PixelBox>{{9, 9, 18, 12}}));
    // Boxes that only touch stay apart.
    const std::vector<Particle> touching{still_particle(10, 10, 1), still_particle(13, 10, 1)};
    EXPECT_EQ(particle_patches(touching, 0.0f, r, {1, 1}, 800, 620).size(), 2u);

    // A merged box may reach one kept before: the seeded particles of the
    // smallest window, at many times, never share a pixel and each lies in one.
    HostApp app(AppSeams{std::make_shared<ManualClock>(), std::make_shared<RecordingJobStarter>()});
    seed_background(app, 520, 460);
    const Box small{0, 0, 520, 460};
    for (float t : {0.0f, 1234.0f, 60000.0f, 3.6e6f}) {
        const auto boxes = particle_patches(app.particles, t, small, {1, 1}, 520, 460);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(boxes[i].shares_pixels(boxes[j]));
        }
        for (const Particle& p : app.particles) {
            const float x = particle_x(p, t, 520);
            const PixelBox own{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(p.y)),
                               static_cast<int>(std::ceil(x + particle_side(p))),
                               static_cast<int>(std::ceil(p.y + particle_side(p)))};
            const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const PixelBox& b) {
                return b.x0 <= own.x0 && b.y0 <= own.y0 && b.x1 >= std::min(own.x1, 520) && b.y1 >= std::min(own.y1, 460);
            });
            EXPECT_TRUE(inside) << "t " << t << " particle at " << x << ", " << p.y;
        }
    }
}

}  // namespace
}  // namespace vorna
