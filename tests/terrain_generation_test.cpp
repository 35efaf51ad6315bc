// Landscape pages: the generator's draws and pixels against an independent model,
// box clipping, the launch band, the colour choice and the reset.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/states.h"
#include "core/record.h"
#include "levels/levels.h"
#include "random/random.h"
#include "terrain/terrain.h"

namespace {

const uint16_t EDGE = 0x1234;
const uint16_t FILL = 0x5678;

// The range draw of the game generator, rebuilt on std::mt19937.
struct ReferenceRandom {
    std::mt19937 mt;
    explicit ReferenceRandom(uint32_t seed) : mt(seed) {}
    int32_t range(int32_t lo, int32_t hi) {
        uint32_t n = (uint32_t)(hi - lo + 1);
        uint32_t limit = 4294967295u / n;
        uint32_t q;
        do q = (uint32_t)mt() / limit;
        while (q >= n);
        return lo + (int32_t)q;
    }
};

typedef std::vector<uint16_t> Pixels;  // 240 rows of 160

// A page built pixel by pixel straight from the rules: boxes in draw order,
// pixels past column 159 or row 239 skipped, later boxes over earlier ones.
Pixels reference_page(uint32_t seed, int32_t p, int k) {
    Pixels px(PAGE_WIDTH * PAGE_HEIGHT, 0);
    ReferenceRandom rnd(seed);
    auto box = [&](int x, int y, int w, int h) {
        for (int yy = y; yy <= y + h - 1; yy++)
            for (int xx = x; xx <= x + w - 1; xx++) {
                if (xx > 159 || yy > 239) continue;
                bool edge = xx == x || xx == x + w - 1 || yy == y || yy == y + h - 1;
                px[yy * PAGE_WIDTH + xx] = edge ? EDGE : FILL;
            }
    };
    for (int pass = 0; pass < 2; pass++)
        for (int b = 0; b < k * p; b++) {
            int x = rnd.range(0, 160);
            int y = rnd.range(0, 240);
            int w = rnd.range(2, pass == 0 ? 2 * p + 30 : 2 * p + 6);
            int h = rnd.range(2, pass == 0 ? 2 * p + 6 : 2 * p + 30);
            box(x, y, w, h);
        }
    for (int x = 0; x < PAGE_WIDTH; x++) {
        px[x] = EDGE;
        px[239 * PAGE_WIDTH + x] = EDGE;
    }
    if (p == 1)
        for (int y = 190; y <= 238; y++)
            for (int x = 0; x < PAGE_WIDTH; x++) px[y * PAGE_WIDTH + x] = 0;
    return px;
}

Pixels page_pixels(const TerrainPage& page) { return Pixels(&page.pixels[0][0], &page.pixels[0][0] + PAGE_WIDTH * PAGE_HEIGHT); }

uint64_t fnv1a(const TerrainPage& page) {
    uint64_t h = 1469598103934665603ull;
    const uint8_t* b = (const uint8_t*)page.pixels;
    for (size_t i = 0; i < sizeof page.pixels; i++) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

void fixed_colours() {
    background_style = BACKGROUND_TITLE;
    terrain_edge_colour = EDGE;
    terrain_fill_colour = FILL;
}

// Fills a page with one value, so tests can see what the generator overwrote.
void fill_page(TerrainPage& page, uint16_t v) {
    for (auto& row : page.pixels)
        for (auto& px : row) px = v;
}

int count_value(const TerrainPage& page, int row_first, int row_last, uint16_t v) {
    int n = 0;
    for (int y = row_first; y <= row_last; y++)
        for (int x = 0; x < PAGE_WIDTH; x++) n += page.pixels[y][x] == v;
    return n;
}

}  // namespace

TEST(TerrainGeneration, PageTakesEightDrawsPerBoxFactorAndNumber) {
    fixed_colours();
    struct Case {
        int32_t number;
        int factor;
        uint64_t draws;
    };
    const Case cases[] = {
        {1, BOX_FACTOR_DENSE, 80},  {2, BOX_FACTOR_DENSE, 160}, {3, BOX_FACTOR_DENSE, 240},
        {1, BOX_FACTOR_SPARSE, 32}, {2, BOX_FACTOR_SPARSE, 64}, {3, BOX_FACTOR_SPARSE, 96},
        {0, BOX_FACTOR_DENSE, 0},   {-1, BOX_FACTOR_DENSE, 0},  {-5, BOX_FACTOR_SPARSE, 0},
    };
    for (const Case& c : cases) {
        game_random_seed(777);
        uint64_t before = game_random_draws;
        generate_terrain_page(c.number, &terrain_pages[0], c.factor);
        EXPECT_EQ(game_random_draws - before, c.draws) << "page " << c.number << " factor " << c.factor;
    }
}

TEST(TerrainGeneration, PageEqualsReferenceModelOfTheDrawOrder) {
    fixed_colours();
    struct Case {
        uint32_t seed;
        int32_t number;
        int factor;
    };
    const Case cases[] = {{1, 1, 10}, {99, 2, 10}, {4242, 3, 10}, {5, 1, 4}, {31337, 4, 4}, {8, 12, 10}};
    for (const Case& c : cases) {
        game_random_seed(c.seed);
        fill_page(terrain_pages[1], 0xFFFF);
        generate_terrain_page(c.number, &terrain_pages[1], c.factor);
        EXPECT_TRUE(page_pixels(terrain_pages[1]) == reference_page(c.seed, c.number, c.factor))
            << "seed " << c.seed << " page " << c.number << " factor " << c.factor;
    }
}

TEST(TerrainGeneration, PinnedPageContentForReplayCompatibility) {
    // Replays rebuild their landscape from the seed: if this hash moves, old
    // replays no longer show the game that was recorded. The page is the one the
    // reference model above reproduces.
    fixed_colours();
    game_random_seed(20240601);
    generate_terrain_page(3, &terrain_pages[0], BOX_FACTOR_DENSE);
    EXPECT_TRUE(page_pixels(terrain_pages[0]) == reference_page(20240601, 3, BOX_FACTOR_DENSE));
    EXPECT_EQ(fnv1a(terrain_pages[0]), 0x84104a8252b72cb3ull);
}

TEST(TerrainGeneration, FirstPageHasOpenLaunchBandAndSolidFloorAndCeiling) {
    fixed_colours();
    game_random_seed(3);
    generate_terrain_page(1, &terrain_pages[0], BOX_FACTOR_DENSE);
    EXPECT_EQ(count_value(terrain_pages[0], LAUNCH_BAND_FIRST, LAUNCH_BAND_LAST, 0), 49 * PAGE_WIDTH);
    EXPECT_EQ(count_value(terrain_pages[0], 0, 0, EDGE), PAGE_WIDTH);
    EXPECT_EQ(count_value(terrain_pages[0], 239, 239, EDGE), PAGE_WIDTH);

    // Other pages keep their boxes in those rows.
    game_random_seed(3);
    generate_terrain_page(4, &terrain_pages[1], BOX_FACTOR_DENSE);
    EXPECT_LT(count_value(terrain_pages[1], LAUNCH_BAND_FIRST, LAUNCH_BAND_LAST, 0), 49 * PAGE_WIDTH);

    // clear_launch_band touches rows 190..238 only.
    fill_page(terrain_pages[1], 7);
    clear_launch_band(&terrain_pages[1]);
    EXPECT_EQ(count_value(terrain_pages[1], 190, 238, 0), 49 * PAGE_WIDTH);
    EXPECT_EQ(count_value(terrain_pages[1], 0, 189, 7), 190 * PAGE_WIDTH);
    EXPECT_EQ(count_value(terrain_pages[1], 239, 239, 7), PAGE_WIDTH);
}

TEST(TerrainGeneration, PageWithoutBoxesHoldsOnlyFloorAndCeiling) {
    fixed_colours();
    for (int32_t number : {0, -3}) {
        fill_page(terrain_pages[0], 9);
        generate_terrain_page(number, &terrain_pages[0], BOX_FACTOR_DENSE);
        EXPECT_EQ(count_value(terrain_pages[0], 0, 0, EDGE), PAGE_WIDTH);
        EXPECT_EQ(count_value(terrain_pages[0], 239, 239, EDGE), PAGE_WIDTH);
        EXPECT_EQ(count_value(terrain_pages[0], 1, 238, 0), 238 * PAGE_WIDTH);
    }
}

TEST(TerrainGeneration, BoxesAreClippedAtThePageBorderWithoutWrapping) {
    struct Case {
        int16_t x, y;
        uint16_t w, h;
        int edges, fills;  // pixels expected inside the page
    };
    const Case cases[] = {
        {10, 10, 2, 2, 4, 0},        // a 2x2 box is all edge
        {10, 10, 5, 2, 10, 0},       // height 2: no fill
        {10, 10, 2, 7, 14, 0},       // width 2: no fill
        {10, 10, 4, 3, 10, 2},       // one row of fill
        {155, 10, 10, 3, 11, 4},     // cut at column 159: no right edge
        {10, 236, 3, 10, 9, 3},      // cut at row 239: no bottom edge
        {160, 10, 5, 5, 0, 0},       // x 160 draws nothing
        {10, 240, 5, 5, 0, 0},       // y 240 draws nothing
        {159, 239, 30, 30, 1, 0},    // only the corner pixel
        {-3, 10, 6, 3, 7, 2},        // a stray negative x is cut at the left border
        {0, 0, 0, 5, 0, 0},          // width 0: nothing
        {140, 230, 65535, 65535, 29, 171},  // the largest box: top row and left column
    };
    for (const Case& c : cases) {
        TerrainPage& page = terrain_pages[0];
        fill_page(page, 0);
        draw_terrain_box(&page, c.x, c.y, c.w, c.h, FILL, EDGE);
        EXPECT_EQ(count_value(page, 0, 239, EDGE), c.edges) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(count_value(page, 0, 239, FILL), c.fills) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // Nothing wraps onto the start of the next row.
    TerrainPage& page = terrain_pages[0];
    fill_page(page, 0);
    draw_terrain_box(&page, 155, 10, 10, 3, FILL, EDGE);
    for (int y = 9; y <= 13; y++)
        for (int x = 0; x < 155; x++) ASSERT_EQ(page.pixels[y][x], 0) << x << "," << y;
    // Later boxes overwrite earlier ones, edges included.
    fill_page(page, 0);
    draw_terrain_box(&page, 10, 10, 6, 6, FILL, EDGE);
    draw_terrain_box(&page, 8, 8, 10, 10, 0x0F0F, 0x0E0E);
    EXPECT_EQ(page.pixels[10][10], 0x0F0F);
    EXPECT_EQ(page.pixels[8][12], 0x0E0E);
}

TEST(TerrainGeneration, LevelStyleColoursAreChosenPerPageOnlyForStyleBackgrounds) {
    level_style.colour_pair_count = 1;
    level_style.edge_colours = {0x1111};
    level_style.fill_colours = {0x2222};
    level_style.ship_colour_count = 1;
    level_style.ship_colours = {0x3333};

    // Title and menu pictures: no colour draws, colours 0 give an empty page.
    for (int32_t style : {BACKGROUND_TITLE, BACKGROUND_MENU}) {
        background_style = style;
        terrain_edge_colour = 0;
        terrain_fill_colour = 0;
        record.ship_colour = 0;
        misc_random_seed(11, 22, 33);
        MiscRandomState misc_before = misc_random_state;
        game_random_seed(5);
        generate_terrain_page(2, &terrain_pages[0], BOX_FACTOR_DENSE);
        EXPECT_EQ(misc_random_state.z1, misc_before.z1);
        EXPECT_EQ(record.ship_colour, 0);
        EXPECT_EQ(count_value(terrain_pages[0], 0, 239, 0), PAGE_WIDTH * PAGE_HEIGHT);
    }

    // A level style: three misc draws at the start of the page, then its colours.
    background_style = 2;
    misc_random_seed(11, 22, 33);
    misc_random(0, 0);
    int16_t flame = (int16_t)misc_random(0, 7);
    misc_random(0, 0);
    MiscRandomState expected_after = misc_random_state;
    misc_random_seed(11, 22, 33);
    game_random_seed(5);
    uint64_t before = game_random_draws;
    generate_terrain_page(2, &terrain_pages[0], BOX_FACTOR_DENSE);
    EXPECT_EQ(game_random_draws - before, 160u);  // the colours take nothing from the game generator
    EXPECT_EQ(misc_random_state.z1, expected_after.z1);
    EXPECT_EQ(misc_random_state.z3, expected_after.z3);
    EXPECT_EQ(record.flame_colours, flame);
    EXPECT_EQ(record.ship_colour, 0x3333);
    EXPECT_EQ(terrain_edge_colour, 0x1111);
    EXPECT_EQ(terrain_fill_colour, 0x2222);
    EXPECT_EQ(count_value(terrain_pages[0], 0, 0, 0x1111), PAGE_WIDTH);
    EXPECT_GT(count_value(terrain_pages[0], 1, 238, 0x2222), 0);
}

TEST(TerrainGeneration, ResetRebuildsBothPagesByModeAndEntersPlay) {
    fixed_colours();
    struct Case {
        int32_t mode;
        uint64_t draws;  // pages 5 and 6
    };
    const Case cases[] = {{MODE_CLASSIC, 880}, {MODE_ARCADE, 880}, {MODE_ADRENALINE, 352}, {0, 0}, {7, 0}};
    for (const Case& c : cases) {
        record.mode = c.mode;
        fill_page(terrain_pages[0], 0xAAAA);
        fill_page(terrain_pages[1], 0xBBBB);
        current_page = &terrain_pages[1];
        next_page = &terrain_pages[0];
        scroll_y = 77;
        game_state = STATE_SHIP_LOST;
        game_random_seed(1);
        uint64_t before = game_random_draws;
        reset_terrain(5);
        EXPECT_EQ(game_random_draws - before, c.draws) << "mode " << c.mode;
        EXPECT_EQ(current_page, &terrain_pages[0]);
        EXPECT_EQ(next_page, &terrain_pages[1]);
        EXPECT_EQ(page_number, 6);
        EXPECT_EQ(scroll_y, 0);
        EXPECT_EQ(game_state, STATE_PLAYING);
        if (c.draws == 0) {
            // No variant: the old contents stay.
            EXPECT_EQ(count_value(terrain_pages[0], 0, 239, 0xAAAA), PAGE_WIDTH * PAGE_HEIGHT);
            EXPECT_EQ(count_value(terrain_pages[1], 0, 239, 0xBBBB), PAGE_WIDTH * PAGE_HEIGHT);
        } else {
            game_random_seed(1);
            EXPECT_TRUE(page_pixels(terrain_pages[0]) == reference_page(1, 5, terrain_box_factor(c.mode)));
            EXPECT_EQ(count_value(terrain_pages[1], 0, 0, EDGE), PAGE_WIDTH);
        }
    }
}
