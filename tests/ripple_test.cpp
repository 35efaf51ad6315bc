// Background ripples: disturbance regions, the wave step's shift rule, the
// refraction mapping, the restore of the untouched picture and the state cycle.
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup.h"
#include "core/tables.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "support/game_fixture.h"

namespace {

void idle_flat() {
    memset(ripple_buffers, 0, sizeof ripple_buffers);
    ripple_newest = ripple_buffers[0];
    ripple_older = ripple_buffers[1];
    ripple_state = RIPPLE_IDLE;
    ripple_region = {0, 0, 160, 120};
}

bool region_is(int x1, int y1, int x2, int y2) {
    return ripple_region.x1 == x1 && ripple_region.y1 == y1 && ripple_region.x2 == x2 && ripple_region.y2 == y2;
}

// Both background pictures replaced by one whose pixel (x, y) holds y * 160 + x + 1.
void numbered_backgrounds() {
    release_backgrounds();
    background_source = create_screen_like_surface(160, 120, SDL_SWSURFACE);
    background_shown = create_screen_like_surface(160, 120, SDL_SWSURFACE);
    for (SDL_Surface* s : {background_source, background_shown}) {
        SDL_LockSurface(s);
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 160; x++) put_pixel16(s, x, y, (uint16_t)(y * 160 + x + 1));
        SDL_UnlockSurface(s);
    }
}

uint16_t shown_at(int x, int y) {
    SDL_LockSurface(background_shown);
    uint16_t v = get_pixel16(background_shown, x, y);
    SDL_UnlockSurface(background_shown);
    return v;
}

int pixels_differing_from_source() {
    SDL_LockSurface(background_shown);
    SDL_LockSurface(background_source);
    int n = 0;
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) n += get_pixel16(background_shown, x, y) != get_pixel16(background_source, x, y);
    SDL_UnlockSurface(background_source);
    SDL_UnlockSurface(background_shown);
    return n;
}

}  // namespace

TEST(RippleDisturb, RegionsOfTheDisturbances) {
    struct Point {
        int32_t x, y, h;
    };
    struct Case {
        Point points[2];
        int count;
        int x1, y1, x2, y2;
        int32_t state;
        int touched;  // heights written
    };
    const Case cases[] = {
        {{{80, 60, -100}}, 1, 70, 50, 100, 80, RIPPLE_ACTIVE, 1},
        {{{159, 119, -100}}, 1, 149, 109, 160, 120, RIPPLE_ACTIVE, 1},
        {{{20, 20, -100}, {140, 100, -100}}, 2, 10, 10, 160, 120, RIPPLE_ACTIVE, 2},
        {{{5, 5, -100}}, 1, 0, 0, 25, 25, RIPPLE_ACTIVE, 1},
        {{{50, 50, 9}}, 1, 50, 50, 50, 50, RIPPLE_ACTIVE, 1},  // |h| below 10: a zero radius
        {{{50, 50, -5000}}, 1, 0, 0, 160, 120, RIPPLE_ACTIVE, 1},
        {{{50, 50, INT32_MIN}}, 1, 0, 0, 160, 120, RIPPLE_ACTIVE, 0},  // low 16 bits 0
        // Ignored: column 0, row 0 and points off the field.
        {{{0, 60, -100}, {60, 0, -100}}, 2, 0, 0, 160, 120, RIPPLE_IDLE, 0},
        {{{160, 60, -100}, {60, 120, -100}}, 2, 0, 0, 160, 120, RIPPLE_IDLE, 0},
        {{{-1, 60, -100}, {60, INT32_MIN, -100}}, 2, 0, 0, 160, 120, RIPPLE_IDLE, 0},
    };
    for (const Case& c : cases) {
        idle_flat();
        for (int i = 0; i < c.count; i++) ripple_disturb(c.points[i].x, c.points[i].y, c.points[i].h);
        EXPECT_TRUE(region_is(c.x1, c.y1, c.x2, c.y2))
            << c.points[0].x << "," << c.points[0].y << ": " << ripple_region.x1 << "," << ripple_region.y1 << ","
            << ripple_region.x2 << "," << ripple_region.y2;
        EXPECT_EQ(ripple_state, c.state);
        int touched = 0;
        for (int16_t h : ripple_buffers[0]) touched += h != 0;
        EXPECT_EQ(touched, c.touched);
    }
    idle_flat();
    ripple_disturb(80, 60, RIPPLE_STRENGTH);
    EXPECT_EQ(ripple_newest[60 * 160 + 80], -100);
    ripple_disturb(81, 60, 70000);  // kept as its low 16 bits
    EXPECT_EQ(ripple_newest[60 * 160 + 81], (int16_t)(70000 - 65536));
}

TEST(RippleStep, WorksOnTheRegionInteriorOnly) {
    struct Case {
        int32_t x, y;
        int x_first, x_last, y_first, y_last;
    };
    const Case cases[] = {{80, 60, 71, 98, 51, 78}, {150, 110, 141, 158, 101, 118}, {1, 1, 1, 19, 1, 19}};
    for (const Case& c : cases) {
        idle_flat();
        ripple_disturb(c.x, c.y, RIPPLE_STRENGTH);
        // Old height 1 passes the sum through unshifted, so cells by the disturbance keep moving.
        for (int16_t& h : ripple_buffers[1]) h = 1;
        ripple_step();
        ASSERT_EQ(ripple_state, RIPPLE_ACTIVE) << c.x << "," << c.y;
        ASSERT_EQ(ripple_newest, ripple_buffers[1]);  // the written buffer becomes the newest
        ASSERT_EQ(ripple_older, ripple_buffers[0]);
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 160; x++) {
                bool inside = x >= c.x_first && x <= c.x_last && y >= c.y_first && y <= c.y_last;
                ASSERT_EQ(ripple_newest[y * 160 + x] != 1, inside) << c.x << "," << c.y << ": " << x << "," << y;
            }
    }
    // A disturbance at (159, 119) lies on the untouched ring: nothing moves and the step settles.
    idle_flat();
    ripple_disturb(159, 119, RIPPLE_STRENGTH);
    ripple_step();
    EXPECT_EQ(ripple_state, RIPPLE_SETTLED);
}

TEST(RippleStep, ShiftRuleForEveryOldHeight) {
    struct Case {
        int32_t sum;
        int16_t old;
        int16_t result;
    };
    const Case cases[] = {
        {400, 0, 150},        // halved, less a quarter
        {400, 1, 300},        // count 0
        {400, -1, 75},        // count 2
        {400, 4, 0},          // count 29
        {400, -31, 300},      // count 32, only its low five bits: 0
        {400, 32767, 75},     // count (1 - 32767) mod 32 = 2
        {400, -32768, 150},   // count 32769 mod 32 = 1
        {-400, 0, -150},      // arithmetic shift of a negative sum
        {-401, 0, -151},      // rounds toward minus infinity, then e / 4 toward zero
        {-1, 0, 0},
        {8, 0, 0},            // 3 settles to 0
        {-8, 0, 0},           // -3 as well
        {10, 0, 4},
        {100000, 0, -11652},  // 50000 kept as 16 bits is -15536
        {131068, -31, 0},     // -4 - (-1) = -3
        {-131072, 0, 0},      // -65536 as 16 bits is 0
        {INT32_MAX, -30, 0},  // count 31
    };
    for (const Case& c : cases) EXPECT_EQ(ripple_wave(c.sum, c.old), c.result) << c.sum << " old " << c.old;

    // The step feeds the four neighbours of the newest buffer and the cell of the older one.
    idle_flat();
    ripple_state = RIPPLE_ACTIVE;
    int i = 50 * 160 + 50;
    ripple_newest[i - 1] = 100;
    ripple_newest[i + 1] = 100;
    ripple_newest[i - 160] = 150;
    ripple_newest[i + 160] = 50;
    ripple_older[i] = -1;
    ripple_step();
    EXPECT_EQ(ripple_newest[i], 75);
    EXPECT_EQ(ripple_state, RIPPLE_ACTIVE);
}

TEST(RippleRefract, ShiftsPixelsByTheSlopeFromTheUntouchedPicture) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    numbered_backgrounds();
    idle_flat();
    ripple_state = RIPPLE_ACTIVE;
    int16_t* h = ripple_older;
    auto at = [](int x, int y) { return y * 160 + x; };
    h[at(41, 20)] = 40;  // pixel (40, 20): dx 40, dy 0
    h[at(60, 31)] = -80;
    h[at(61, 30)] = 8;   // pixel (60, 30): dx 8, dy -80: source row above
    h[at(159, 50)] = 40; // pixel (158, 50): runs on into the next row
    h[at(20, 119)] = 3000;
    h[at(21, 118)] = 4;  // pixel (20, 118): dy 3000 clamps to the table's end, source row far below: unchanged
    h[at(91, 70)] = -4;  // pixel (90, 70): dx negative: unchanged
    ripple_refract();
    int ox = refraction_offset(40);
    ASSERT_GT(ox, 0);
    EXPECT_EQ(shown_at(40, 20), 20 * 160 + 40 + ox + 1);
    EXPECT_EQ(shown_at(60, 30), (30 - refraction_offset(-80)) * 160 + 60 + refraction_offset(8) + 1);
    EXPECT_EQ(shown_at(158, 50), 50 * 160 + 158 + ox + 1);
    EXPECT_EQ(shown_at(20, 118), 118 * 160 + 20 + 1);
    EXPECT_EQ(shown_at(90, 70), 70 * 160 + 90 + 1);
    EXPECT_EQ(shown_at(100, 100), 100 * 160 + 100 + 1);
    EXPECT_EQ(ripple_state, RIPPLE_ACTIVE);
}

TEST(RippleRefract, ExtremeHeightsStayInsideThePictures) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    numbered_backgrounds();
    const int16_t patterns[][4] = {
        {INT16_MIN, INT16_MAX, INT16_MIN, INT16_MAX},
        {INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN},
        {0, INT16_MAX, 0, -1},
        {-31, 4, 32767, -32768},
    };
    for (const auto& pattern : patterns) {
        idle_flat();
        ripple_state = RIPPLE_ACTIVE;
        for (int b = 0; b < 2; b++)
            for (int i = 0; i < 160 * 120; i++) ripple_buffers[b][i] = pattern[(i + i / 160 + b) % 4];
        for (int frame = 0; frame < 50; frame++) {
            ripple_step();
            ripple_disturb(1 + frame, 1 + frame, INT32_MAX);
            ripple_refract();
        }
        // Every shown pixel is still one of the picture's own.
        SDL_LockSurface(background_shown);
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 160; x++) {
                uint16_t v = get_pixel16(background_shown, x, y);
                ASSERT_GE(v, 1);
                ASSERT_LE(v, 19200);
            }
        SDL_UnlockSurface(background_shown);
    }
}

TEST(RippleCycle, WavesDieAndTheUntouchedPictureReturns) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    choose_background(BACKGROUND_MENU);
    ASSERT_NE(background_shown, nullptr);
    ASSERT_NE(background_source, nullptr);
    EXPECT_EQ(ripple_state, RIPPLE_ACTIVE);  // the loader's reset
    ripple_step();
    EXPECT_EQ(ripple_state, RIPPLE_SETTLED);  // flat buffers: restored at once
    ripple_refract();
    EXPECT_EQ(ripple_state, RIPPLE_IDLE);
    ripple_step();
    EXPECT_EQ(ripple_state, RIPPLE_IDLE);

    // Disturb as falling particles do, then let the waves run out.
    for (int k = 0; k < 6; k++) ripple_disturb(30 + 20 * k, 40 + 10 * k, RIPPLE_STRENGTH);
    int most_differing = 0;
    int frames = 0;
    while (frames < 3000) {
        ripple_step();
        frames++;
        if (ripple_state == RIPPLE_SETTLED) break;
        ripple_refract();
        int d = pixels_differing_from_source();
        if (d > most_differing) most_differing = d;
    }
    ASSERT_EQ(ripple_state, RIPPLE_SETTLED) << "waves still moving after " << frames << " frames";
    EXPECT_GT(most_differing, 100);  // the picture really was disturbed
    EXPECT_EQ(pixels_differing_from_source(), 0);
    for (int b = 0; b < 2; b++)
        for (int16_t h : ripple_buffers[b]) ASSERT_EQ(h, 0);
    ripple_refract();
    EXPECT_EQ(ripple_state, RIPPLE_IDLE);
    EXPECT_EQ(pixels_differing_from_source(), 0);
}

TEST(RippleCycle, RegionGrowsWhileActiveAndIsReplacedOnceIdle) {
    idle_flat();
    ripple_disturb(80, 60, RIPPLE_STRENGTH);
    ripple_disturb(30, 30, RIPPLE_STRENGTH);
    EXPECT_TRUE(region_is(20, 20, 100, 80));
    // Settled but not yet refracted: a disturbance widens the region and revives the waves.
    ripple_state = RIPPLE_SETTLED;
    ripple_disturb(120, 100, RIPPLE_STRENGTH);
    EXPECT_TRUE(region_is(20, 20, 140, 120));
    EXPECT_EQ(ripple_state, RIPPLE_ACTIVE);
    ripple_state = RIPPLE_IDLE;
    ripple_disturb(120, 100, RIPPLE_STRENGTH);
    EXPECT_TRUE(region_is(110, 90, 140, 120));
    // A reset flattens both buffers and takes the whole field.
    ripple_reset();
    EXPECT_TRUE(region_is(0, 0, 160, 120));
    EXPECT_EQ(ripple_state, RIPPLE_ACTIVE);
    for (int b = 0; b < 2; b++)
        for (int16_t h : ripple_buffers[b]) ASSERT_EQ(h, 0);
}
