// The landscape in play: scrolling and stage bonus, page swap, the window and
// the lookup that collisions share with it, and the drawing of the lower layers.
#include <gtest/gtest.h>

#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/record.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "play/ship.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"

namespace {

// Page A row r holds 1 + r, page B row r holds 1001 + r, in every column.
void mark_pages() {
    // The two ranges never overlap and none of the values is 0, so a pixel read back names both
    // its page and its row: 1161 is row 160 of page B and nothing else.
    for (int r = 0; r < PAGE_HEIGHT; r++)
        for (int c = 0; c < PAGE_WIDTH; c++) {
            terrain_pages[0].pixels[r][c] = (uint16_t)(1 + r);
            terrain_pages[1].pixels[r][c] = (uint16_t)(1001 + r);
        }
    // A page swap exchanges these two pointers, so marking also puts them back. A test that swaps
    // inside a loop relies on this to start each case from the same order.
    current_page = &terrain_pages[0];
    next_page = &terrain_pages[1];
}

// A pixel of 0 is empty landscape, so this removes all rock. The page pointers stay as they are.
void clear_pages() {
    for (TerrainPage& page : terrain_pages)
        for (auto& row : page.pixels)
            for (auto& px : row) px = 0;
}

// A window row as (page, row) read from terrain_surface; every column must agree.
uint16_t window_row_value(int r) {
    SDL_LockSurface(terrain_surface);
    uint16_t v = get_pixel16(terrain_surface, 0, r);
    // One differing column turns the result into 0xFFFF, and it stays so for the rest of the row.
    // Marked pages hold nothing above 1240, so this cannot pass for a real row.
    for (int c = 1; c < PAGE_WIDTH; c++)
        if (get_pixel16(terrain_surface, c, r) != v) v = 0xFFFF;
    SDL_UnlockSurface(terrain_surface);
    return v;
}

// Starts from a fresh record with the stage bonus still to be given. It leaves scroll_y,
// scroll_pending and the pages alone, so a test that needs them sets them itself.
void start_play(int32_t stage, int32_t countdown) {
    record = GameRecord{};
    record.mode = 7;  // no variant: no page is generated, so tests see their own pages
    record.stage = stage;
    record.countdown = countdown;
    game_state = STATE_PLAYING;
    stage_bonus_given = 0;
}

}  // namespace

TEST(TerrainLookup, FollowsTheWindowMappingAtKnownRows) {
    mark_pages();
    struct Case {
        uint16_t scroll;
        int32_t py;
        uint16_t value;
    };
    // The row looked up is 120 - scroll + py on the current page. A negative result continues on
    // the next page, 240 rows further on. At scroll 200, py 0 gives -80 and so row 160 of page B,
    // while py 80 gives row 0 of page A.
    const Case cases[] = {
        {0, 0, 1 + 120},   {0, 119, 1 + 239}, {200, 0, 1001 + 160}, {200, 80, 1 + 0},
        {119, 0, 1 + 1},   {120, 0, 1 + 0},   {239, 0, 1001 + 121}, {239, 119, 1 + 0},
    };
    for (const Case& c : cases) {
        scroll_y = c.scroll;
        EXPECT_EQ(terrain_pixel_at(37, c.py), c.value) << "scroll " << c.scroll << " py " << c.py;
    }
}

TEST(TerrainLookup, OutOfFieldPositionsAreClampedToTheNearestEdge) {
    mark_pages();
    // At scroll 0 the field shows rows 120 to 239 of page A, so these three pixels are its top
    // left, top right and bottom right corners.
    terrain_pages[0].pixels[120][0] = 500;
    terrain_pages[0].pixels[120][159] = 501;
    terrain_pages[0].pixels[239][159] = 502;
    scroll_y = 0;
    struct Case {
        int32_t px, py;
        uint16_t value;
    };
    // Each coordinate is clamped on its own: (160, 0) becomes column 159 with its row kept and
    // finds 501. The last case is the corner itself, which needs no clamping.
    const Case cases[] = {
        {-1, 0, 500},         {INT32_MIN, -7, 500}, {160, 0, 501},       {INT32_MAX, INT32_MIN, 501},
        {160, 120, 502},      {400, 500, 502},      {159, 119, 502},
    };
    for (const Case& c : cases) EXPECT_EQ(terrain_pixel_at(c.px, c.py), c.value) << c.px << "," << c.py;
    // A stray scroll value still lands inside the pages.
    scroll_y = 65535;
    (void)terrain_pixel_at(0, 0);
    (void)terrain_pixel_at(159, 119);
}

TEST(TerrainLookup, ErosionThroughTheLookupPersistsAcrossThePageSwap) {
    mark_pages();
    start_play(1, 99);
    scroll_y = 200;
    // The lookup gives a reference into the page, so the assignment changes the stored landscape
    // and not a copy.
    terrain_pixel_at(12, 0) = 0;  // row 160 of the page above
    EXPECT_EQ(terrain_pages[1].pixels[160][12], 0);
    // 239 is the last scroll position of a page: one more line takes scroll_y to 0 and makes page
    // B the current one.
    scroll_y = 239;
    scroll_pending = 1;
    scroll_terrain();
    ASSERT_EQ(current_page, &terrain_pages[1]);
    EXPECT_EQ(current_page->pixels[160][12], 0);
    // 120 - 40 + 80 is 160, so the same pixel is reached again, now through the current page.
    scroll_y = 40;
    EXPECT_EQ(terrain_pixel_at(12, 80), 0);  // row 160 of the now current page
}

TEST(ShipCollision, TestsOnlyThePixelUnderTheShipsCentre) {
    clear_pages();
    current_page = &terrain_pages[0];
    next_page = &terrain_pages[1];
    scroll_y = 0;
    ship.width = 16;
    ship.height = 16;
    struct Case {
        Fixed16 x, y;
        int32_t px, py;  // the play-field pixel that must decide
    };
    // Positions are 16.16 fixed point in screen pixels, and the play field has half the screen's
    // resolution. The centre lies half the ship's size further on, so x = 100 gives (100 + 8) / 2
    // = 54 and y = 150 gives (150 + 8) / 2 = 79.
    const Case cases[] = {
        {100 << 16, 150 << 16, 54, 79},
        {312 << 16, 100 << 16, 159, 54},  // touching the right edge: column 160 is tested as 159
        {-9 * 65536, 0, 0, 4},            // (-9 + 8) / 2 truncates toward zero
        {(100 << 16) + 0xFFFF, 150 << 16, 54, 79},  // only the whole-pixel part counts
        {INT32_MAX, INT32_MIN, 159, 0},   // far outside: clamped, never outside the page
    };
    for (const Case& c : cases) {
        ship.x = c.x;
        ship.y = c.y;
        // No hit on empty pages comes first, so the hit that follows can only be due to the one
        // pixel set. That pixel is emptied again for the next case.
        EXPECT_EQ(ship_hits_terrain(), 0);
        terrain_pixel_at(c.px, c.py) = 0x0700;
        EXPECT_EQ(ship_hits_terrain(), 1) << c.px << "," << c.py;
        terrain_pixel_at(c.px, c.py) = 0;
    }
    // Rock all around the centre pixel but not on it: the ship survives.
    ship.x = 100 << 16;
    ship.y = 150 << 16;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            if (dx || dy) terrain_pixel_at(54 + dx, 79 + dy) = 0x0700;
    EXPECT_EQ(ship_hits_terrain(), 0);
}

TEST(TerrainScroll, AtMostOneLinePerFrameScoredAtTheStage) {
    mark_pages();
    start_play(3, 50);
    scroll_y = 10;
    record.score = 100;
    // Set as if the bonus had just been paid: moving on to a row other than 180 must clear the
    // flag, so that the next bonus can be given.
    stage_bonus_given = 1;
    // One of the five pending lines is climbed and the other four are dropped, not saved for the
    // next frame. The line pays the stage, 3 points.
    scroll_pending = 5;
    scroll_terrain();
    EXPECT_EQ(scroll_y, 11);
    EXPECT_EQ(record.lines_climbed, 1);
    EXPECT_EQ(record.score, 103);
    EXPECT_EQ(stage_bonus_given, 0);
    EXPECT_EQ(scroll_pending, 0);
    scroll_terrain();  // nothing pending
    EXPECT_EQ(scroll_y, 11);
    EXPECT_EQ(record.score, 103);
    scroll_pending = -4;
    scroll_terrain();
    EXPECT_EQ(scroll_y, 11);
}

TEST(TerrainScroll, StageBonusAtRow180WithCountdownCap) {
    mark_pages();
    struct Case {
        int32_t stage, countdown, score_after, countdown_after;
    };
    // The line climbed pays the old stage, then the bonus pays the new stage times the countdown
    // as it stood. After that the countdown gains 60, up to 99. Stage 1 with 20 left scores 1 + 2
    // * 20 = 41 and goes on with 80; 39 reaches 99 exactly, and 40 is the first value to be cut.
    const Case cases[] = {
        {1, 80, 1 + 2 * 80, 99},
        {1, 39, 1 + 2 * 39, 99},
        {1, 40, 1 + 2 * 40, 99},
        {1, 20, 1 + 2 * 20, 80},
        {4, 0, 4 + 5 * 0, 60},
    };
    for (const Case& c : cases) {
        start_play(c.stage, c.countdown);
        scroll_y = 179;
        scroll_pending = 1;
        scroll_terrain();
        EXPECT_EQ(scroll_y, 180);
        EXPECT_EQ(record.stage, c.stage + 1);
        EXPECT_EQ(record.score, c.score_after) << "countdown " << c.countdown;
        EXPECT_EQ(record.countdown, c.countdown_after) << "countdown " << c.countdown;
        EXPECT_EQ(stage_bonus_given, 1);
        // Resting at row 180 pays nothing more.
        scroll_terrain();
        scroll_terrain();
        EXPECT_EQ(record.stage, c.stage + 1);
        EXPECT_EQ(record.score, c.score_after);
    }
}

TEST(TerrainScroll, NoBonusOutsidePlayAndNoOverflowFromStrayRecordValues) {
    mark_pages();
    start_play(1, 80);
    game_state = STATE_SHIP_LOST;
    scroll_y = 179;
    scroll_pending = 1;
    scroll_terrain();
    EXPECT_EQ(record.stage, 1);
    // The line still pays its one point. Only the bonus and the step to the next stage depend on
    // STATE_PLAYING.
    EXPECT_EQ(record.score, 1);
    EXPECT_EQ(stage_bonus_given, 0);

    // Values a settings file can hold wrap instead of overflowing.
    start_play(INT32_MAX, INT32_MAX);
    record.score = INT32_MAX;
    record.lines_climbed = INT32_MAX;
    scroll_y = 179;
    scroll_pending = 1;
    scroll_terrain();
    EXPECT_EQ(record.stage, INT32_MIN);
    // The countdown must be capped without its sum wrapping first, or it would come out negative
    // here.
    EXPECT_EQ(record.countdown, COUNTDOWN_MAX);
    EXPECT_EQ(record.lines_climbed, INT32_MIN);
}

TEST(TerrainScroll, PageSwapExchangesPagesAndGeneratesTheNextByMode) {
    struct Case {
        int32_t mode;
        uint64_t draws;  // the new page 8's boxes
    };
    // Modes 0 and 9 are no variant, so the swap happens but no page is generated and no random
    // number is drawn.
    const Case cases[] = {{MODE_CLASSIC, 640}, {MODE_ARCADE, 640}, {MODE_ADRENALINE, 256}, {0, 0}, {9, 0}};
    for (const Case& c : cases) {
        mark_pages();
        start_play(2, 99);
        record.mode = c.mode;
        background_style = BACKGROUND_TITLE;
        terrain_edge_colour = 0x4444;
        page_number = 7;
        scroll_y = 239;
        scroll_pending = 1;
        game_random_seed(2);
        // The counter keeps running from case to case, so only its difference across the scroll is
        // compared.
        uint64_t before = game_random_draws;
        scroll_terrain();
        EXPECT_EQ(scroll_y, 0);
        EXPECT_EQ(current_page, &terrain_pages[1]);
        EXPECT_EQ(next_page, &terrain_pages[0]);
        EXPECT_EQ(game_random_draws - before, c.draws) << "mode " << c.mode;
        if (c.draws) {
            EXPECT_EQ(page_number, 8);
            EXPECT_EQ(next_page->pixels[0][5], 0x4444);
        } else {
            EXPECT_EQ(page_number, 7);
            EXPECT_EQ(next_page->pixels[0][5], 1);  // old contents kept
        }
    }
}

TEST(TerrainDrawing, WindowShowsTheRowsOfTheMapping) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    mark_pages();
    struct Case {
        uint16_t scroll;
        int row;
        uint16_t value;
    };
    // These are the rows of the lookup, read from the composed surface instead. At scroll 239
    // window rows 0 to 118 show rows 121 to 239 of page B, and only the last one shows row 0 of
    // page A.
    const Case cases[] = {
        {0, 0, 1 + 120},     {0, 119, 1 + 239},   {119, 0, 1 + 1},      {119, 119, 1 + 120},
        {120, 0, 1 + 0},     {120, 119, 1 + 119}, {239, 0, 1001 + 121}, {239, 118, 1001 + 239},
        {239, 119, 1 + 0},   {200, 79, 1001 + 239}, {200, 80, 1 + 0},
    };
    for (const Case& c : cases) {
        scroll_y = c.scroll;
        compose_terrain_window();
        EXPECT_EQ(window_row_value(c.row), c.value) << "scroll " << c.scroll << " row " << c.row;
    }
    // What the player sees is exactly what collides, at every scroll position.
    for (int c = 0; c < PAGE_WIDTH; c += 7) terrain_pages[1].pixels[c][c] = 0x7777;
    std::vector<int> scrolls;
    for (int s = 0; s < PAGE_HEIGHT; s++) scrolls.push_back(s);
    scrolls.push_back(300);    // stray values: both sides still agree
    scrolls.push_back(65535);
    for (int s : scrolls) {
        scroll_y = (uint16_t)s;
        compose_terrain_window();
        SDL_LockSurface(terrain_surface);
        // Scrolls up to 239 bring rows 121 to 239 of page B into view. Of the diagonal marks
        // there, those at columns 126 and 147 fall on the sampled columns, so a mix-up of columns
        // shows as well as one of rows.
        for (int r = 0; r < WINDOW_HEIGHT; r++)
            for (int c = 0; c < PAGE_WIDTH; c += 3)
                ASSERT_EQ(get_pixel16(terrain_surface, c, r), terrain_pixel_at(c, r)) << s << " " << r << " " << c;
        SDL_UnlockSurface(terrain_surface);
    }
}

TEST(TerrainDrawing, EmptyLandscapeShowsTheBackgroundAndRockItsColour) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    ASSERT_NE(background_shown, nullptr);
    clear_pages();
    scroll_y = 0;
    const uint16_t rock = (uint16_t)SDL_MapRGB(screen->format, 10, 200, 30);
    // The lookup places the rock by window position, so it must appear at these same coordinates
    // in the play field. The second pixel is the last corner.
    terrain_pixel_at(20, 30) = rock;
    terrain_pixel_at(159, 119) = rock;
    compose_terrain_window();
    // With no ripple running the background is drawn undistorted, so it can be compared pixel for
    // pixel with background_shown.
    ripple_state = RIPPLE_IDLE;
    draw_background();
    draw_terrain();
    draw_terrain();  // the key is set anew every time: the same picture
    SDL_LockSurface(play_surface);
    SDL_LockSurface(background_shown);
    int differing = 0;
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) {
            bool is_rock = (x == 20 && y == 30) || (x == 159 && y == 119);
            uint16_t want = is_rock ? rock : get_pixel16(background_shown, x, y);
            differing += get_pixel16(play_surface, x, y) != want;
        }
    SDL_UnlockSurface(background_shown);
    SDL_UnlockSurface(play_surface);
    EXPECT_EQ(differing, 0);

    // Without a background picture nothing is copied over the play field.
    release_backgrounds();
    // The fill is a known colour, so anything draw_background copied over it would show.
    SDL_FillRect(play_surface, nullptr, 0x1234);
    draw_background();
    SDL_LockSurface(play_surface);
    EXPECT_EQ(get_pixel16(play_surface, 80, 60), 0x1234);
    SDL_UnlockSurface(play_surface);
}
