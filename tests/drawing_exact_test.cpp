// The fast drawing paths give exactly the pixels of the plain ones: the blend
// against its per-channel formula, the keyed landscape copy against SDL's keyed
// blit, the refraction against its plain loop, kept and composed texts against
// fresh renders.
#include <gtest/gtest.h>

#include <SDL/SDL_ttf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/tables.h"
#include "core/text.h"
#include "core/video.h"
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

// The vector paths to try: the plain loops always, the 256-bit ones where the
// processor has them.
std::vector<bool> vector_paths() {
    std::vector<bool> paths = {false};
    if (draw_with_avx2) paths.push_back(true);
    return paths;
}

const char* path_name(bool wide) { return wide ? "256-bit vectors" : "plain loops"; }

// Puts the processor's choice of path back when a test ends.
struct KeepVectorPath {
    const bool wide = draw_with_avx2;
    ~KeepVectorPath() { draw_with_avx2 = wide; }
};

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
    KeepVectorPath keep;
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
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
        EXPECT_TRUE(same_surfaces(play_surface, expected)) << path_name(wide);
        EXPECT_EQ(terrain_surface->locked, 0u);
        EXPECT_EQ(play_surface->locked, 0u);
        SDL_FreeSurface(expected);
    }
}

TEST(ExactDrawing, LandscapeWindowMatchesTheLandscapeLookup) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    KeepVectorPath keep;
    uint32_t seed = 8;
    for (TerrainPage& page : terrain_pages)
        for (auto& row : page.pixels)
            for (auto& px : row) px = (uint16_t)next_random(seed);
    current_page = &terrain_pages[0];
    next_page = &terrain_pages[1];
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
        // Both halves of the window from one page, and every split between two.
        for (uint16_t scroll : {0, 1, 60, 119, 120, 121, 200, 239}) {
            scroll_y = scroll;
            fill_pattern(terrain_surface, 9);
            compose_terrain_window();
            SDL_LockSurface(terrain_surface);
            int wrong = 0;
            for (int y = 0; y < WINDOW_HEIGHT; y++)
                for (int x = 0; x < PAGE_WIDTH; x++) wrong += get_pixel16(terrain_surface, x, y) != terrain_pixel_at(x, y);
            SDL_UnlockSurface(terrain_surface);
            EXPECT_EQ(wrong, 0) << "scroll " << scroll << ", " << path_name(wide);
        }
    }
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

TEST(ExactDrawing, BackgroundOverTheFieldMatchesSdlsBlit) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    SDL_Surface* expected = create_screen_like_surface(160, 120, SDL_SWSURFACE);
    ASSERT_TRUE(expected);
    // The picture as the game has it, with a colour key, with surface alpha,
    // and the field clipped: only the first is a plain copy, and every one
    // must give what SDL's blit gives.
    struct Case {
        const char* name;
        bool key, alpha;
        SDL_Rect clip;
    };
    const Case cases[] = {
        {"plain", false, false, {0, 0, 160, 120}},
        {"keyed", true, false, {0, 0, 160, 120}},
        {"half transparent", false, true, {0, 0, 160, 120}},
        {"clipped", false, false, {5, 3, 100, 90}},
    };
    KeepVectorPath keep;
    for (bool wide : vector_paths())
        for (const Case& c : cases) {
            draw_with_avx2 = wide;
            ripple_state = RIPPLE_IDLE;
            fill_pattern(background_shown, 5);
            // Every tenth pixel the key, so a keyed blit leaves it out.
            SDL_LockSurface(background_shown);
            for (int y = 0; y < 120; y++)
                for (int x = y % 10; x < 160; x += 10) put_pixel16(background_shown, x, y, 0x1234);
            SDL_UnlockSurface(background_shown);
            SDL_SetColorKey(background_shown, c.key ? SDL_SRCCOLORKEY : 0, 0x1234);
            SDL_SetAlpha(background_shown, c.alpha ? SDL_SRCALPHA : 0, 100);
            fill_pattern(play_surface, 6);
            fill_pattern(expected, 6);
            SDL_SetClipRect(play_surface, &c.clip);
            SDL_SetClipRect(expected, &c.clip);
            SDL_Rect from = {0, 0, 160, 120};
            SDL_Rect to = {0, 0, 0, 0};
            SDL_BlitSurface(background_shown, &from, expected, &to);
            draw_background();
            SDL_SetClipRect(play_surface, nullptr);
            EXPECT_TRUE(same_surfaces(play_surface, expected)) << c.name << ", " << path_name(wide);
            EXPECT_EQ(play_surface->locked, 0u) << c.name;
            EXPECT_EQ(background_shown->locked, 0u) << c.name;
        }
    SDL_FreeSurface(expected);
}

TEST(ExactDrawing, DoublingMatchesPixelByPixelCopiesForEverySize) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    struct Case {
        int src_w, src_h, dst_w, dst_h;
        int w, h;  // asked for
    };
    // The game's size, widths around the eight-pixel steps, padded rows, and
    // sizes larger than either surface.
    const Case cases[] = {{160, 120, 320, 240, 160, 120}, {7, 3, 14, 6, 7, 3},       {8, 2, 16, 4, 8, 2},
                          {9, 2, 18, 4, 9, 2},             {17, 5, 40, 11, 17, 5},   {33, 4, 70, 9, 30, 3},
                          {160, 120, 320, 240, 500, 500},  {20, 20, 30, 50, 20, 20}, {1, 1, 2, 2, 1, 1},
                          {15, 2, 30, 4, 15, 2},           {16, 2, 32, 4, 16, 2},    {31, 2, 62, 4, 31, 2},
                          {41, 3, 90, 7, 41, 3}};
    KeepVectorPath keep;
    for (bool wide : vector_paths())
        for (const Case& c : cases) {
            draw_with_avx2 = wide;
            SDL_Surface* src = create_screen_like_surface(c.src_w, c.src_h, SDL_SWSURFACE);
            SDL_Surface* dst = create_screen_like_surface(c.dst_w, c.dst_h, SDL_SWSURFACE);
            ASSERT_TRUE(src && dst);
            fill_pattern(src, 17);
            fill_pattern(dst, 18);
            std::vector<uint16_t> expected = pixels_of(dst);
            const std::vector<uint16_t> source = pixels_of(src);
            const int w = std::min({c.w, c.src_w, c.dst_w / 2}), h = std::min({c.h, c.src_h, c.dst_h / 2});
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int k = 0; k < 4; k++)
                        expected[(size_t)(2 * y + k / 2) * c.dst_w + 2 * x + k % 2] = source[(size_t)y * c.src_w + x];
            SDL_Rect r = {0, 0, (Uint16)c.w, (Uint16)c.h};
            blit_doubled(dst, src, &r);
            EXPECT_EQ(pixels_of(dst), expected)
                << c.src_w << "x" << c.src_h << " onto " << c.dst_w << "x" << c.dst_h << ", " << path_name(wide);
            SDL_FreeSurface(src);
            SDL_FreeSurface(dst);
        }
}

namespace {

// A surface in the screen's format whose rows lie `pitch` bytes apart, over a
// buffer the caller keeps.
SDL_Surface* surface_over(std::vector<uint8_t>& bytes, int pitch) {
    bytes.assign((size_t)pitch * RIPPLE_HEIGHT, 0);
    const SDL_PixelFormat* f = screen->format;
    return SDL_CreateRGBSurfaceFrom(bytes.data(), RIPPLE_WIDTH, RIPPLE_HEIGHT, 16, pitch, f->Rmask, f->Gmask, f->Bmask,
                                    f->Amask);
}

// The smallest height difference of the given sign whose offset is `offset`; 0 when none has it.
int difference_for(int offset, int sign) {
    for (int d = 1; d <= 256; d++)
        if (refraction_offset(sign * d) == offset) return sign * d;
    return 0;
}

// Sets three heights so that cell (x, y) takes its pixel from row y + dy_sign * oy,
// column x + ox (0 when no difference gives that offset).
bool aim_cell(int16_t* h, int x, int y, int ox, int oy, int dy_sign) {
    const int dx = ox == 0 ? 0 : difference_for(ox, 1);
    const int dy = difference_for(oy, dy_sign);
    if ((ox != 0 && dx == 0) || dy == 0) return false;
    const int i = y * RIPPLE_WIDTH + x;
    h[i] = 0;
    h[i + 1] = (int16_t)dx;
    h[i + RIPPLE_WIDTH] = (int16_t)dy;
    return true;
}

}  // namespace

namespace {

struct WaveCase {
    const char* name;
    int lo, hi;         // heights drawn from lo..hi
    int flat_percent;   // cells left at 0
    RippleRegion region;
    bool aimed;         // cells aimed at the first and last pixels of the picture and just past them
};

// Heights for a case, the refraction over the pictures in place, and the
// shown picture compared with the plain loop's.
void expect_refraction_matches(const WaveCase& c, const std::string& what) {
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
    if (c.aimed) {
        // Row -1 at column 160 is pixel 0; row -1 at 159 lies before it;
        // row 119 at 159 is the last pixel, at 160 past it.
        ASSERT_TRUE(aim_cell(ripple_older, 130, 1, 30, 2, -1));
        ASSERT_TRUE(aim_cell(ripple_older, 137, 1, 22, 2, -1));
        ASSERT_TRUE(aim_cell(ripple_older, 140, 117, 19, 2, 1));
        ASSERT_TRUE(aim_cell(ripple_older, 147, 117, 13, 2, 1));
        ASSERT_TRUE(aim_cell(ripple_older, 150, 118, 9, 1, 1));
        ASSERT_TRUE(aim_cell(ripple_older, 152, 118, 8, 1, 1));
    }
    ripple_region = c.region;
    ripple_state = RIPPLE_ACTIVE;
    std::vector<uint16_t> expected = pixels_of(background_shown);
    reference_refract(expected, pixels_of(background_source), ripple_older, c.region);
    ripple_refract();
    EXPECT_EQ(pixels_of(background_shown), expected) << c.name << ", " << what;
}

}  // namespace

TEST(ExactDrawing, RefractionMatchesThePlainLoopForEveryKindOfWave) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    KeepVectorPath keep;
    const WaveCase cases[] = {
        {"gentle", -6, 6, 30, {0, 0, 160, 120}, false},
        {"steep", -400, 400, 10, {0, 0, 160, 120}, false},
        {"the whole 16-bit range", -32768, 32767, 5, {0, 0, 160, 120}, false},
        {"mostly calm", -100, 100, 95, {0, 0, 160, 120}, false},
        {"a region with an odd width", -400, 400, 10, {3, 7, 58, 90}, false},
        {"a region narrower than eight cells", -400, 400, 10, {40, 40, 47, 50}, false},
        {"a region of fourteen cells", -400, 400, 10, {40, 40, 56, 50}, false},
        {"a region of sixteen cells", -400, 400, 10, {40, 40, 58, 50}, false},
        {"a region of seventeen cells", -400, 400, 10, {40, 40, 59, 50}, false},
        {"a region past the field", -400, 400, 10, {-5, -9, 400, 300}, false},
        {"the ends of the picture", -3, 3, 100, {0, 0, 160, 120}, true},
    };
    // Rows exactly 160 pixels apart, as the game makes them, and padded rows.
    for (int source_pitch : {RIPPLE_WIDTH * 2, RIPPLE_WIDTH * 2 + 16})
        for (int shown_pitch : {RIPPLE_WIDTH * 2, RIPPLE_WIDTH * 2 + 4})
            for (bool wide : vector_paths()) {
                std::vector<uint8_t> source_bytes, shown_bytes;
                release_backgrounds();
                background_source = surface_over(source_bytes, source_pitch);
                background_shown = surface_over(shown_bytes, shown_pitch);
                draw_with_avx2 = wide;
                for (const WaveCase& c : cases)
                    expect_refraction_matches(c, std::string(path_name(wide)) + ", pitches " +
                                                     std::to_string(source_pitch) + " and " + std::to_string(shown_pitch));
                release_backgrounds();
            }
}

TEST(ExactDrawing, RefractionFollowsAnOffsetTableOfAnyShape) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    KeepVectorPath keep;
    std::vector<uint8_t> built(refraction_table, refraction_table + sizeof refraction_table);
    std::vector<uint8_t> source_bytes, shown_bytes;
    release_backgrounds();
    background_source = surface_over(source_bytes, RIPPLE_WIDTH * 2);
    background_shown = surface_over(shown_bytes, RIPPLE_WIDTH * 2);
    // The table as built, then changed between passes: scrambled, with one
    // entry off its group of four, and in groups of four but with offsets too
    // large for 16-bit source indices; last the built one again.
    struct Table {
        const char* name;
        int change;
    };
    const Table tables[] = {{"as built", 0}, {"scrambled", 1}, {"one entry changed", 2}, {"large offsets", 3}, {"as built again", 0}};
    const WaveCase steep = {"steep", -400, 400, 10, {0, 0, 160, 120}, false};
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
        for (const Table& t : tables) {
            std::copy(built.begin(), built.end(), refraction_table);
            uint32_t seed = 77;
            if (t.change == 1)
                for (uint8_t& v : refraction_table) v = (uint8_t)(next_random(seed) % 40);
            if (t.change == 2) refraction_table[100 - REFRACTION_MIN] ^= 1;
            if (t.change == 3)
                for (int d = REFRACTION_MIN; d <= REFRACTION_MAX; d++)
                    refraction_table[d - REFRACTION_MIN] = (uint8_t)(3 * (std::abs(d) >> 2));
            expect_refraction_matches(steep, std::string(t.name) + ", " + path_name(wide));
        }
    }
    std::copy(built.begin(), built.end(), refraction_table);
    release_backgrounds();
}

namespace {

// The wave step as first written: every cell from the rule, in 64 bits where
// the rule's 32 bits cannot overflow.
void reference_step(const int16_t* n, int16_t* o, const RippleRegion& g, bool* moving) {
    const int x_first = std::max(g.x1 + 1, 1), x_last = std::min(g.x2 - 2, RIPPLE_WIDTH - 2);
    const int y_first = std::max(g.y1 + 1, 1), y_last = std::min(g.y2 - 2, RIPPLE_HEIGHT - 2);
    *moving = false;
    for (int y = y_first; y <= y_last; y++)
        for (int x = x_first; x <= x_last; x++) {
            const int i = y * RIPPLE_WIDTH + x;
            const int64_t sum = (int64_t)n[i - 1] + n[i + 1] + n[i - RIPPLE_WIDTH] + n[i + RIPPLE_WIDTH];
            const int count = (int)((1 - (int64_t)o[i]) & 31);
            int64_t shifted = sum;
            for (int k = 0; k < count; k++) shifted = (shifted - (((shifted % 2) + 2) % 2)) / 2;  // floor halving
            const int16_t e = (int16_t)(uint16_t)(shifted & 0xFFFF);
            const int16_t f = (int16_t)(uint16_t)((e - e / 4) & 0xFFFF);
            o[i] = (f >= -3 && f <= 3) ? 0 : f;
            if (o[i] != 0) *moving = true;
        }
}

}  // namespace

TEST(ExactDrawing, WaveStepMatchesThePlainLoopForEveryKindOfWave) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    KeepVectorPath keep;
    struct Case {
        const char* name;
        int lo, hi;         // heights of both buffers drawn from lo..hi
        int flat_percent;   // cells left at 0
        RippleRegion region;
    };
    const Case cases[] = {
        {"gentle", -6, 6, 30, {0, 0, 160, 120}},
        {"a disturbance's heights", -100, 100, 20, {0, 0, 160, 120}},
        {"old heights giving every shift count", -40, 40, 10, {0, 0, 160, 120}},
        {"the whole 16-bit range", -32768, 32767, 5, {0, 0, 160, 120}},
        {"mostly calm", -300, 300, 97, {0, 0, 160, 120}},
        {"a region with an odd width", -400, 400, 10, {3, 7, 58, 90}},
        {"a region narrower than eight cells", -400, 400, 10, {40, 40, 47, 50}},
        {"a region past the field", -400, 400, 10, {-5, -9, 400, 300}},
    };
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
        for (const Case& c : cases) {
            uint32_t seed = 99;
            for (int b = 0; b < 2; b++)
                for (int i = 0; i < RIPPLE_WIDTH * RIPPLE_HEIGHT; i++) {
                    const bool flat = (int)(next_random(seed) % 100) < c.flat_percent;
                    const int64_t span = (int64_t)c.hi - c.lo + 1;
                    ripple_buffers[b][i] = flat ? 0 : (int16_t)(c.lo + (int64_t)(next_random(seed) % (uint32_t)span));
                }
            // Sums at both ends of their range, and old heights at the ends of theirs.
            for (int k : {-1, 1, -RIPPLE_WIDTH, RIPPLE_WIDTH}) {
                ripple_buffers[0][50 * 160 + 30 + k] = 32767;
                ripple_buffers[0][50 * 160 + 40 + k] = -32768;
            }
            ripple_buffers[1][50 * 160 + 30] = 0;
            ripple_buffers[1][50 * 160 + 40] = -32768;
            ripple_buffers[1][51 * 160 + 30] = 32767;
            ripple_newest = ripple_buffers[0];
            ripple_older = ripple_buffers[1];
            ripple_region = c.region;
            ripple_state = RIPPLE_ACTIVE;
            std::vector<int16_t> expected(ripple_buffers[1], ripple_buffers[1] + RIPPLE_WIDTH * RIPPLE_HEIGHT);
            bool moving = false;
            reference_step(ripple_buffers[0], expected.data(), c.region, &moving);
            ASSERT_TRUE(moving) << c.name;
            ripple_step();
            EXPECT_EQ(ripple_newest, ripple_buffers[1]) << c.name;
            EXPECT_EQ(std::vector<int16_t>(ripple_buffers[1], ripple_buffers[1] + RIPPLE_WIDTH * RIPPLE_HEIGHT),
                      expected)
                << c.name << ", " << path_name(wide);
            EXPECT_EQ(ripple_state, RIPPLE_ACTIVE) << c.name << ", " << path_name(wide);
        }
    }
}

TEST(ExactDrawing, WaveStepSeesTheLastMovingCellWhereverItIs) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    KeepVectorPath keep;
    // One cell that still moves, at each column of a row: the first and last
    // of a block of eight and the rest after the blocks among them. Elsewhere
    // every height settles, so the step either goes on or restores the picture.
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
        for (int x = 1; x <= 158; x++) {
            memset(ripple_buffers, 0, sizeof ripple_buffers);
            ripple_buffers[0][40 * 160 + x - 1] = 20;  // the left neighbour: 20 / 2 = 10, less a quarter: 8
            ripple_buffers[1][40 * 160 + x] = 0;
            ripple_newest = ripple_buffers[0];
            ripple_older = ripple_buffers[1];
            ripple_region = {0, 0, 160, 120};
            ripple_state = RIPPLE_ACTIVE;
            ripple_step();
            EXPECT_EQ(ripple_newest[40 * 160 + x], 8) << "column " << x << ", " << path_name(wide);
            EXPECT_EQ(ripple_state, RIPPLE_ACTIVE) << "column " << x << ", " << path_name(wide);
        }
        // Nothing moving: the step settles and restores.
        memset(ripple_buffers, 0, sizeof ripple_buffers);
        ripple_buffers[0][40 * 160 + 70] = 3;
        ripple_state = RIPPLE_ACTIVE;
        ripple_step();
        EXPECT_EQ(ripple_state, RIPPLE_SETTLED) << path_name(wide);
    }
}

namespace {

struct TextColour {
    uint8_t r, g, b;
};

struct TextCase {
    std::string text;
    TextColour colour;
    int x, y;
};

// The text drawn as every call once did: a fresh render of the whole text,
// blitted and freed.
void reference_text(SDL_Surface* dst, const TextCase& c) {
    SDL_Color colour = {c.colour.r, c.colour.g, c.colour.b, 0};
    SDL_Surface* rendered = TTF_RenderText_Blended(game_font, c.text.c_str(), colour);
    if (!rendered) return;
    SDL_Rect at = {(Sint16)c.x, (Sint16)c.y, 0, 0};
    SDL_BlitSurface(rendered, nullptr, dst, &at);
    SDL_FreeSurface(rendered);
}

// Each case drawn by draw_text onto `target` (the screen unless given) and by
// a fresh render onto a copy, over the same noise (the blend shows through
// wherever the text's alpha is partial); `rounds` passes, so later ones use
// kept renders. Both are clipped to `clip` when one is given.
void expect_texts_match_fresh_renders(const std::vector<TextCase>& cases, int rounds, const std::string& what,
                                      SDL_Surface* target = nullptr, const SDL_Rect* clip = nullptr) {
    if (!target) target = screen;
    const SDL_PixelFormat* f = target->format;
    SDL_Surface* expected =
        SDL_CreateRGBSurface(SDL_SWSURFACE, target->w, target->h, 16, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    ASSERT_TRUE(expected);
    SDL_SetClipRect(target, clip);
    SDL_SetClipRect(expected, clip);
    for (int round = 0; round < rounds; round++) {
        uint32_t seed = 900u + (uint32_t)round;
        for (const TextCase& c : cases) {
            fill_pattern(target, seed);
            fill_pattern(expected, seed);
            seed += 7;
            draw_text(target, c.text.c_str(), (int16_t)c.x, (int16_t)c.y, c.colour.r, c.colour.g, c.colour.b);
            reference_text(expected, c);
            const bool same = same_surfaces(target, expected);
            if (!same) SDL_SetClipRect(target, nullptr);
            ASSERT_TRUE(same) << what << ": \"" << c.text << "\" in " << (int)c.colour.r << "," << (int)c.colour.g
                              << "," << (int)c.colour.b << " at " << c.x << "," << c.y << ", round " << round;
        }
    }
    SDL_SetClipRect(target, nullptr);
    SDL_FreeSurface(expected);
}

const TextColour TEXT_COLOURS[] = {{0, 0, 0}, {255, 255, 255}, {12, 200, 77}, {255, 0, 0}, {1, 2, 3}};

// Where texts are drawn: the corner, the middle, the HUD row (whose texts run
// past the bottom edge), half off every edge, and wholly off the screen.
const int TEXT_PLACES[][2] = {{0, 0},     {100, 60},    {18, 226},  {270, 226},     {-13, 5},
                              {300, 100}, {40, -9},     {150, 233}, {315, 236},     {-400, 50},
                              {50, 500},  {-32768, -32768}, {32767, 32767}, {319, 239}};

}  // namespace

TEST(ExactDrawing, KeptTextsMatchFreshRendersInEveryColourAndPlace) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    KeepVectorPath keep;
    const std::string long_text(90, 'W');  // longer than any kept text: rendered each time
    const char* const texts[] = {"Start Game", "GAME OVER",  "Replay - Select key to exit", "Arcade HARD", "j",
                                 "Wg|_~",      "  spaced  ", "Stage 3 of 12",               "-5",          "12a",
                                 "0x1F",       long_text.c_str()};
    std::vector<TextCase> cases;
    int place = 0;
    for (const char* t : texts)
        for (const TextColour& c : TEXT_COLOURS) {
            const int* at = TEXT_PLACES[place++ % (sizeof TEXT_PLACES / sizeof TEXT_PLACES[0])];
            cases.push_back({t, c, at[0], at[1]});
        }
    // The same text and colour in every place.
    for (const auto& at : TEXT_PLACES) cases.push_back({"Options", {0, 0, 0}, at[0], at[1]});
    // Onto the screen through both blends, with and without a clipping
    // rectangle, and onto a surface of another format, which SDL blends.
    const SDL_Rect clip = {30, 20, 200, 150};
    SDL_Surface* other = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0x7C00, 0x03E0, 0x001F, 0);
    ASSERT_TRUE(other);
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
        expect_texts_match_fresh_renders(cases, 3, std::string("kept, ") + path_name(wide));
        expect_texts_match_fresh_renders(cases, 1, std::string("clipped, ") + path_name(wide), nullptr, &clip);
        expect_texts_match_fresh_renders(cases, 1, std::string("5-5-5, ") + path_name(wide), other);
    }
    SDL_FreeSurface(other);
    // Where the processor allows, the game's own blend is the one tested above.
    for (const TextColour& c : TEXT_COLOURS)
        EXPECT_EQ(own_text_blend(screen, c.r, c.g, c.b), keep.wide) << (int)c.r << "," << (int)c.g << "," << (int)c.b;
}

TEST(ExactDrawing, TextsOntoALockedSurfaceAreLeftOutAsSdlLeavesThem) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    KeepVectorPath keep;
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
        for (const char* text : {"Start Game", "001234"}) {
            draw_text(screen, text, 10, 10, 0, 0, 0);  // kept and checked before the lock
            fill_pattern(screen, 5);
            const std::vector<uint16_t> before = pixels_of(screen);
            SDL_LockSurface(screen);
            draw_text(screen, text, 10, 10, 0, 0, 0);
            SDL_UnlockSurface(screen);
            EXPECT_EQ(pixels_of(screen), before) << text << ", " << path_name(wide);
        }
    }
}

TEST(ExactDrawing, TextsKeepTheirPixelsWhenMoreAreDrawnThanAreKept) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    // Three hundred different texts twice over: the first ones have given
    // way long before the second round comes back to them.
    std::vector<TextCase> cases;
    for (int i = 0; i < 300; i++) {
        char text[32];
        snprintf(text, sizeof text, "Row %c%d", 'A' + i % 26, i);
        cases.push_back({text, TEXT_COLOURS[i % 5], (i * 37) % 300, (i * 11) % 230});
    }
    expect_texts_match_fresh_renders(cases, 2, "many");
}

namespace {

// Every shape of number the heads-up display prints, over values that reach
// each width, and the digit strings around them.
std::vector<std::string> hud_numbers() {
    std::vector<std::string> out;
    const char* const formats[] = {"%03d", "%05d", "%02d", "%d", "%06d"};
    const int values[] = {0, 1, 7, 9, 10, 42, 99, 100, 999, 1000, 1234, 9999, 12345, 99999, 100000, 999999,
                          1000000, 123456789, 2147483647, -1, -7, -100, -2147483647 - 1};
    for (const char* f : formats)
        for (int v : values) {
            char text[50];
            snprintf(text, sizeof text, f, v);
            out.push_back(text);
        }
    // Every digit next to every other, and the lengths either side of the
    // longest composed number.
    for (int a = 0; a < 10; a++)
        for (int b = 0; b < 10; b++) out.push_back(std::string(1, (char)('0' + a)) + (char)('0' + b));
    out.push_back("0123456789");
    out.push_back("98765432109");
    out.push_back("999999999999");
    out.push_back("8888888888888");
    return out;
}

// The game font opened again, with a style; nullptr when it cannot be opened.
TTF_Font* open_game_font(int size, int style) {
    TTF_Font* f = TTF_OpenFont("font/Digirtu_.ttf", size);
    if (f) TTF_SetFontStyle(f, style);
    return f;
}

}  // namespace

TEST(ExactDrawing, NumbersPutTogetherFromDigitsMatchWholeRenders) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    std::vector<TextCase> cases;
    int place = 0;
    for (const std::string& n : hud_numbers())
        for (const TextColour& c : TEXT_COLOURS) {
            const int* at = TEXT_PLACES[place++ % (sizeof TEXT_PLACES / sizeof TEXT_PLACES[0])];
            cases.push_back({n, c, at[0], at[1]});
        }
    KeepVectorPath keep;
    for (bool wide : vector_paths()) {
        draw_with_avx2 = wide;
        expect_texts_match_fresh_renders(cases, 2, std::string("number, ") + path_name(wide));
    }
    // The game's font passes the check, so its numbers cost no render.
    for (const TextColour& c : TEXT_COLOURS) EXPECT_TRUE(numbers_from_digits(c.r, c.g, c.b));
    // More colours than strips are kept for: the later ones are kept whole.
    std::vector<TextCase> colourful;
    for (int i = 0; i < 12; i++)
        for (const char* n : {"000123", "42", "7"})
            colourful.push_back({n, {(uint8_t)(20 * i), (uint8_t)(255 - 9 * i), 128}, 4 * i, 226});
    expect_texts_match_fresh_renders(colourful, 2, "many colours");
}

TEST(ExactDrawing, OtherFontsAndStylesGetTheirOwnRendersAndNumbers) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    TTF_Font* const own = game_font;
    struct FontCase {
        const char* name;
        TTF_Font* font;
        bool digits_own_cells;
    };
    // Italic digits lean into the next cell: whole renders are not the digit
    // renders side by side, and the check must see it.
    const FontCase fonts[] = {
        {"the game font at 20 points", open_game_font(20, TTF_STYLE_NORMAL), true},
        {"the game font in italics", open_game_font(14, TTF_STYLE_ITALIC), false},
        {"the game font underlined", open_game_font(14, TTF_STYLE_UNDERLINE), true},
    };
    std::vector<TextCase> cases;
    for (const char* t : {"Start Game", "HELLO", "007", "123456", "2147483647", "-42", "11", "47"})
        for (const TextColour& c : {TEXT_COLOURS[0], TEXT_COLOURS[2]}) cases.push_back({t, c, 150, 100});
    cases.push_back({"99", TEXT_COLOURS[0], 312, 230});
    // Each font in turn, then the game's own again: nothing kept for one
    // font may be drawn for another.
    for (const FontCase& f : fonts) {
        ASSERT_TRUE(f.font) << f.name;
        game_font = f.font;
        expect_texts_match_fresh_renders(cases, 2, f.name);
        EXPECT_EQ(numbers_from_digits(0, 0, 0), f.digits_own_cells) << f.name;
        game_font = own;
        expect_texts_match_fresh_renders(cases, 1, "the game font again");
    }
    // The same font object set to another style.
    TTF_SetFontStyle(own, TTF_STYLE_ITALIC);
    expect_texts_match_fresh_renders(cases, 2, "the game font set to italics");
    TTF_SetFontStyle(own, TTF_STYLE_NORMAL);
    expect_texts_match_fresh_renders(cases, 1, "the game font set back");
    release_text_cache();
    for (const FontCase& f : fonts) TTF_CloseFont(f.font);
    expect_texts_match_fresh_renders(cases, 1, "after the kept renders were released");
}
