// The main and start menus: pages, cursor moves and wraps, menu entries, the replay slot, the attract countdown and the cursor star.
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/tables.h"
#include "core/text.h"
#include "particles/particles.h"
#include "play/play.h"
#include "random/daily.h"
#include "random/random.h"
#include "scores/scores.h"
#include "shapes/shape.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {

class MenuTest : public ::testing::Test {
protected:
    GameFixture game;

    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        // Through the intro, as a player sees it.
        while (game_state == STATE_INTRO) run_frame();
        ASSERT_EQ(game_state, STATE_MAIN_MENU);
    }
    void press(int key, int frames = 1) { game.press(key, frames); }
};


// The page drawn on white next to the texts a player should read on it, right of the cursor star.
bool page_shows(const char* title, const char* const* texts, const int (*at)[2], int n) {
    const uint16_t white = (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255);
    SDL_Surface* expected = create_screen_like_surface(320, 240, SDL_SWSURFACE);
    SDL_FillRect(expected, nullptr, white);
    SDL_FillRect(screen, nullptr, white);
    draw_menu_page();
    int w, h;
    measure_text(title, &w, &h);
    draw_text(expected, title, (int16_t)(160 - w / 2), 20, 0, 0, 0);
    for (int i = 0; i < n; i++) draw_text(expected, texts[i], (int16_t)at[i][0], (int16_t)at[i][1], 0, 0, 0);
    bool same = same_pixels(screen, expected, 90, 0, 320, 240);
    SDL_FreeSurface(expected);
    return same;
}

}  // namespace

TEST_F(MenuTest, MainMenuPageShowsRowsSlotAndFooter) {
    replay_slot = 3;
    const char* texts[] = {"Start Game",  "Options", "Controls",    "High Scores", "Replay Game",
                           "Credits",     "How To Play", "Exit",     "Slot 3",      MENU_FOOTER};
    const int at[][2] = {{100, 48}, {100, 62}, {100, 76}, {100, 90}, {100, 104}, {100, 118},
                         {100, 132}, {100, 146}, {245, 104}, {100, 226}};
    EXPECT_TRUE(page_shows("Main Menu", texts, at, 10));
    replay_slot = 4;
    EXPECT_FALSE(page_shows("Main Menu", texts, at, 10));
}

TEST_F(MenuTest, StartMenuDescriptionFollowsTheCursor) {
    press(SDLK_x);
    ASSERT_EQ(game_state, STATE_START_MENU);
    int64_t day;
    ASSERT_TRUE(parse_date("2026-12-16", &day));
    daily_today_override = day;
    // The day's line is too long for the screen from the rows' edge: its date goes under it.
    const char* descriptions[] = {"1 Life only", "3 Lives", "3 Lives, Thrust on", "Same rock for all:", nullptr};
    for (int cursor = 0; cursor < START_MENU_ROW_COUNT; cursor++) {
        menu_cursor = cursor;
        const char* texts[] = {"Classic", "Arcade", "Adrenaline", "Daily Climb", "Back", descriptions[cursor],
                               "2026-12-16"};
        const int at[][2] = {{100, 48}, {100, 62}, {100, 76}, {100, 90}, {100, 104}, {100, 146}, {100, 160}};
        EXPECT_TRUE(page_shows("Start Game Menu", texts, at, cursor == 3 ? 7 : descriptions[cursor] ? 6 : 5)) << cursor;
    }
    // The date is the day's, not the one the menu was entered on.
    daily_today_override = day + 1;
    menu_cursor = 3;
    const char* next[] = {"Classic", "Arcade", "Adrenaline", "Daily Climb", "Back", "Same rock for all:", "2026-12-17"};
    const int next_at[][2] = {{100, 48}, {100, 62}, {100, 76}, {100, 90}, {100, 104}, {100, 146}, {100, 160}};
    EXPECT_TRUE(page_shows("Start Game Menu", next, next_at, 7));
    daily_today_override = -1;
}

TEST_F(MenuTest, CursorMovesOncePerPressAndWraps) {
    press(SDLK_UP);
    EXPECT_EQ(menu_cursor, 7);
    press(SDLK_DOWN);
    EXPECT_EQ(menu_cursor, 0);
    press(SDLK_DOWN, 10);  // held: one move only
    EXPECT_EQ(menu_cursor, 1);
    for (int i = 0; i < 6; i++) press(SDLK_DOWN);
    EXPECT_EQ(menu_cursor, 7);
    press(SDLK_DOWN);
    EXPECT_EQ(menu_cursor, 0);

    menu_cursor = 0;
    press(SDLK_x);
    ASSERT_EQ(game_state, STATE_START_MENU);
    press(SDLK_UP);
    EXPECT_EQ(menu_cursor, 4);  // "Back"
    press(SDLK_DOWN);
    EXPECT_EQ(menu_cursor, 0);
    press(SDLK_UP);
    press(SDLK_UP);
    EXPECT_EQ(menu_cursor, 3);
    press(SDLK_UP);
    EXPECT_EQ(menu_cursor, 2);
    // Left, right and the pause control do nothing here.
    press(SDLK_LEFT);
    press(SDLK_RIGHT);
    press(SDLK_SPACE);
    EXPECT_EQ(menu_cursor, 2);
    EXPECT_EQ(game_state, STATE_START_MENU);
}

TEST_F(MenuTest, MenuEntriesFromTheMainMenu) {
    struct Case {
        int row;
        int32_t state;
    } cases[] = {{0, STATE_START_MENU}, {1, STATE_OPTIONS},      {2, STATE_CONTROLS},
                 {3, STATE_HIGH_SCORES}, {5, STATE_CREDITS}, {6, STATE_HOW_TO_PLAY}};
    for (const Case& c : cases) {
        game_state = menu_page = STATE_MAIN_MENU;
        menu_cursor = c.row;
        score_page = 4;
        idle_frames = 7;
        game.controls.key(SDLK_x);
        run_frame();
        EXPECT_EQ(idle_frames, IDLE_FRAMES) << c.row;
        EXPECT_EQ(game_state, c.state) << c.row;
        EXPECT_EQ(menu_page, c.state) << c.row;
        EXPECT_EQ(menu_cursor, 0) << c.row;
        EXPECT_EQ(input_latch, 1) << c.row;
        if (c.state == STATE_HIGH_SCORES) {
            EXPECT_EQ(score_page, 0);
        }
        game.controls.key(SDLK_x, false);
        input_latch = 0;
    }
}

TEST_F(MenuTest, ExitQuits) {
    menu_cursor = 7;
    press(SDLK_x);
    EXPECT_EQ(quit_requested, 1);
}

TEST_F(MenuTest, HoldingConfirmDoesNotRunThroughTheStartMenu) {
    game.controls.key(SDLK_x);
    game.run_frames(20);
    EXPECT_EQ(game_state, STATE_START_MENU);  // waits for x to be let go
    EXPECT_EQ(menu_cursor, 0);
    game.controls.key(SDLK_x, false);
    run_frame();
    EXPECT_EQ(input_latch, 0);
    // Back returns to the main menu as a menu entry.
    press(SDLK_UP);
    ASSERT_EQ(menu_cursor, 4);
    press(SDLK_x);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(menu_page, STATE_MAIN_MENU);
    EXPECT_EQ(menu_cursor, 0);
}

TEST_F(MenuTest, ReplaySlotStopsAtZeroAndNine) {
    for (int i = 0; i < 3; i++) press(SDLK_DOWN);
    press(SDLK_RIGHT);  // not on the slot row
    EXPECT_EQ(replay_slot, 0);
    press(SDLK_DOWN);
    ASSERT_EQ(menu_cursor, 4);
    for (int i = 0; i < 12; i++) press(SDLK_RIGHT);
    EXPECT_EQ(replay_slot, 9);
    press(SDLK_LEFT, 30);  // held: one step
    EXPECT_EQ(replay_slot, 8);
    for (int i = 0; i < 12; i++) press(SDLK_LEFT);
    EXPECT_EQ(replay_slot, 0);
    // Left wins over right in the same frame.
    replay_slot = 5;
    game.controls.key(SDLK_LEFT);
    game.controls.key(SDLK_RIGHT);
    run_frame();
    EXPECT_EQ(replay_slot, 4);
    // With no replay file in the slot, "Replay Game" does nothing.
    game.controls.clear();
    run_frame();
    press(SDLK_x);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(input_latch, 0);
}

TEST_F(MenuTest, AttractCountdownRunsOnlyWhileUntouched) {
    EXPECT_EQ(idle_frames, IDLE_FRAMES);
    game.run_frames(500);
    EXPECT_EQ(idle_frames, IDLE_FRAMES - 500);
    press(SDLK_DOWN);
    EXPECT_EQ(idle_frames, IDLE_FRAMES - 1);  // reset by the move, then one untouched frame
    game.run_frames(IDLE_FRAMES - 1);
    EXPECT_EQ(idle_frames, 0);
    uint32_t misc_before[3] = {misc_random_state.z1, misc_random_state.z2, misc_random_state.z3};
    run_frame();
    // Attempted (no replay files here): a slot was drawn and the countdown starts again.
    EXPECT_EQ(idle_frames, IDLE_FRAMES);
    EXPECT_NE(std::memcmp(misc_before, &misc_random_state, sizeof misc_before), 0);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
}

TEST_F(MenuTest, CursorStarTurnsAndLeavesATrail) {
    run_frame();
    ShapeVertex before[8];
    std::memcpy(before, cursor_star_vertices, sizeof before);
    reset_particles();
    draw_menu_page();
    // One flickering particle at the star's centre, halved into the play field.
    ASSERT_EQ(particle_pool.live_count, 1);
    const Particle* p = particle_pool.active;
    EXPECT_EQ(p->kind, PARTICLE_FLICKER);
    EXPECT_EQ(p->period, 10);
    EXPECT_NEAR(p->x / 65536.0, 40.0, 2.1);
    EXPECT_NEAR(p->y / 65536.0, 27.5, 2.1);
    // Turned by 8 steps since the last drawing.
    float c = (float)(cos_table[8] / 65536.0), s = (float)(sin_table[8] / 65536.0);
    EXPECT_NEAR(cursor_star_vertices[0].x, before[0].x * c - before[0].y * s, 1e-4);
    EXPECT_NEAR(cursor_star_vertices[0].y, before[0].x * s + before[0].y * c, 1e-4);
}
