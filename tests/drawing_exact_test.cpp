// The fast drawing paths give exactly the pixels of the plain ones: the blend
// against its per-channel formula, the keyed landscape copy against SDL's keyed
// blit, the refraction against its plain loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/tables.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "play/play.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"

namespace {

struct Format {
    const char* name;
    uint32_t r, g, b;
};

// The blend as first written: per mask, in 64 bits, floor division by 256.
uint16_t reference_blend(uint16_t sp, uint16_t dp, const Format& f, int alpha) {
    uint32_t out = 0;
    for (uint32_t m : {f.r, f.g, f.b}) {
        const int64_t dm = dp & m;
        const int64_t sm = sp & m;
        const int64_t v = (sm - dm) * alpha;
        const int64_t floor256 = v >= 0 ? v >> 8 : -((-v + 255) >> 8);
        out |= (uint32_t)(m & (uint64_t)(dm + floor256));
    }
    return (uint16_t)out;
}

uint32_t next_random(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A surface whose pixels differ from run to run of the screen around it.
void fill_pattern(SDL_Surface* s, uint32_t seed) {
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++) put_pixel16(s, x, y, (uint16_t)next_random(seed));
    SDL_UnlockSurface(s);
}

bool same_surfaces(SDL_Surface* a, SDL_Surface* b) {
    SDL_LockSurface(a);
    SDL_LockSurface(b);
    bool same = a->w == b->w && a->h == b->h;
    for (int y = 0; y < a->h && same; y++)
        for (int x = 0; x < a->w && same; x++) same = get_pixel16(a, x, y) == get_pixel16(b, x, y);
    SDL_UnlockSurface(b);
    SDL_UnlockSurface(a);
    return same;
}

}  // namespace

TEST(ExactDrawing, BlendMatchesItsFormulaOnWideRowsInEveryFormat) {
    const Format formats[] = {
        {"565", 0xF800, 0x07E0, 0x001F},
        {"555", 0x7C00, 0x03E0, 0x001F},
        {"444 with gaps between", 0x0F00, 0x00F0, 0x000F},
        {"a mask with a hole", 0xF00F, 0x07E0, 0x0000},  // not a run: the plain loop
        {"a 9-bit mask", 0xFF80, 0x0070, 0x000F},        // too wide for 16-bit lanes
    };
    const int alphas[] = {0, 1, 2, 7, 127, 128, 129, 200, 255, 256};
    const int width = 45, height = 3;  // 5 vectors of 8 and a rest of 5 per row
    const uint16_t key = 12;
    for (const Format& f : formats) {
        for (int alpha : alphas) {
            std::vector<uint16_t> src((size_t)width * height), dst(src.size()), expected(src.size());
            uint32_t seed = 77u + (uint32_t)alpha;
            for (size_t i = 0; i < src.size(); i++) {
                src[i] = i % 9 == 4 ? key : (uint16_t)next_random(seed);
                dst[i] = (uint16_t)next_random(seed);
                expected[i] = src[i] == key ? dst[i] : reference_blend(src[i], dst[i], f, alpha);
            }
            SDL_Surface* s = SDL_CreateRGBSurfaceFrom(src.data(), width, height, 16, width * 2, f.r, f.g, f.b, 0);
            SDL_Surface* d = SDL_CreateRGBSurfaceFrom(dst.data(), width, height, 16, width * 2, f.r, f.g, f.b, 0);
            ASSERT_TRUE(s && d);
            blend_blit(s, 0, 0, d, width, height, key, SDL_Rect{0, 0, (Uint16)width, (Uint16)height}, width, alpha);
            SDL_FreeSurface(s);
            SDL_FreeSurface(d);
            for (size_t i = 0; i < dst.size(); i++)
                ASSERT_EQ(dst[i], expected[i]) << f.name << ", alpha " << alpha << ", pixel " << i;
        }
    }
}

TEST(ExactDrawing, LandscapeOverTheFieldMatchesSdlsKeyedBlit) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    // Rock and space mixed at random, over a background of noise.
    uint32_t seed = 3;
    SDL_LockSurface(terrain_surface);
    for (int y = 0; y < WINDOW_HEIGHT; y++)
        for (int x = 0; x < PAGE_WIDTH; x++)
            put_pixel16(terrain_surface, x, y, next_random(seed) % 3 == 0 ? 0 : (uint16_t)(next_random(seed) | 1));
    SDL_UnlockSurface(terrain_surface);
    fill_pattern(play_surface, 21);
    SDL_Surface* expected = create_screen_like_surface(160, 120, SDL_SWSURFACE);
    fill_pattern(expected, 21);
    SDL_SetColorKey(terrain_surface, SDL_SRCCOLORKEY, 0);
    SDL_Rect from = {0, 0, PAGE_WIDTH, WINDOW_HEIGHT};
    SDL_Rect to = {0, 0, 0, 0};
    SDL_BlitSurface(terrain_surface, &from, expected, &to);
    draw_terrain();
    EXPECT_TRUE(same_surfaces(play_surface, expected));
    EXPECT_EQ(terrain_surface->locked, 0u);
    EXPECT_EQ(play_surface->locked, 0u);
    SDL_FreeSurface(expected);
}

namespace {

// The refraction as first written: a branch per cell, the source walked row by row.
void reference_refract(std::vector<uint16_t>& shown, const std::vector<uint16_t>& source, const int16_t* h,
                       const RippleRegion& g) {
    const int x_first = std::max(g.x1 + 1, 1), x_last = std::min(g.x2 - 2, RIPPLE_WIDTH - 2);
    const int y_first = std::max(g.y1 + 1, 1), y_last = std::min(g.y2 - 2, RIPPLE_HEIGHT - 2);
    for (int y = y_first; y <= y_last; y++)
        for (int x = x_first; x <= x_last; x++) {
            const int i = y * RIPPLE_WIDTH + x;
            const int32_t dx = (int32_t)h[i + 1] - h[i];
            const int32_t dy = (int32_t)h[i + RIPPLE_WIDTH] - h[i];
            if ((dx == 0 && dy == 0) || dx < 0) continue;
            const int ox = refraction_offset(dx);
            const int oy = refraction_offset(dy);
            const int row = dy < 0 ? y - oy : y + oy;
            const int from = row * RIPPLE_WIDTH + x + ox;
            if (from < 0 || from >= RIPPLE_WIDTH * RIPPLE_HEIGHT) continue;
            int src_row = row, src_col = x + ox;
            while (src_col >= RIPPLE_WIDTH) {
                src_col -= RIPPLE_WIDTH;
                src_row++;
            }
            shown[(size_t)y * RIPPLE_WIDTH + x] = source[(size_t)src_row * RIPPLE_WIDTH + src_col];
        }
}

std::vector<uint16_t> pixels_of(SDL_Surface* s) {
    std::vector<uint16_t> v((size_t)s->w * s->h);
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++) v[(size_t)y * s->w + x] = get_pixel16(s, x, y);
    SDL_UnlockSurface(s);
    return v;
}

}  // namespace

TEST(ExactDrawing, RefractionMatchesThePlainLoopForEveryKindOfWave) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    release_backgrounds();
    background_source = create_screen_like_surface(160, 120, SDL_SWSURFACE);
    background_shown = create_screen_like_surface(160, 120, SDL_SWSURFACE);
    struct Case {
        const char* name;
        int lo, hi;         // heights drawn from lo..hi
        int flat_percent;   // cells left at 0
        RippleRegion region;
    };
    const Case cases[] = {
        {"gentle", -6, 6, 30, {0, 0, 160, 120}},
        {"steep", -400, 400, 10, {0, 0, 160, 120}},
        {"the whole 16-bit range", -32768, 32767, 5, {0, 0, 160, 120}},
        {"mostly calm", -100, 100, 95, {0, 0, 160, 120}},
        {"a region with an odd width", -400, 400, 10, {3, 7, 58, 90}},
        {"a region narrower than eight cells", -400, 400, 10, {40, 40, 47, 50}},
    };
    for (const Case& c : cases) {
        uint32_t seed = 1234;
        fill_pattern(background_source, 31);
        fill_pattern(background_shown, 47);
        for (int i = 0; i < RIPPLE_WIDTH * RIPPLE_HEIGHT; i++) {
            const bool flat = (int)(next_random(seed) % 100) < c.flat_percent;
            const int64_t span = (int64_t)c.hi - c.lo + 1;
            ripple_older[i] = flat ? 0 : (int16_t)(c.lo + (int64_t)(next_random(seed) % (uint32_t)span));
        }
        // Extremes where the 16-bit differences saturate.
        ripple_older[60 * 160 + 20] = -32768;
        ripple_older[60 * 160 + 21] = 32767;
        ripple_older[61 * 160 + 20] = 32767;
        ripple_region = c.region;
        ripple_state = RIPPLE_ACTIVE;
        std::vector<uint16_t> expected = pixels_of(background_shown);
        reference_refract(expected, pixels_of(background_source), ripple_older, c.region);
        ripple_refract();
        EXPECT_EQ(pixels_of(background_shown), expected) << c.name;
    }
}
