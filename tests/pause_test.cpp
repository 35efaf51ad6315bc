// The pause menu: cursor, resume, change music, abandoning to the game-over screen, quit, and its panel.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/text.h"
#include "play/play.h"
#include "play/ship.h"
#include "replay/replay.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {

// Drives the pause menu with simulated keys and whole frames, then checks the global game state it
// leaves behind. SetUp starts the game, puts a live arcade run into the globals and pauses it with
// a real key press, so each test begins with the menu open. Tests press or hold keys, run frames
// and read the shared cursor, latches and record; the panel test draws the menu directly and
// compares pixels.
class PauseTest : public ::testing::Test {
protected:
    GameFixture game;

    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        // A game in flight, paused by the player.
        record.play_mode = PLAY_LIVE;
        record.mode = MODE_ARCADE;
        record.lives = 2;
        record.score = 4321;
        record.countdown = COUNTDOWN_START;
        countdown_ticker = COUNTDOWN_FRAMES;
        reset_ship();
        game_state = STATE_PLAYING;
        input_latch = 0;
        game.controls.key(SDLK_SPACE);
        run_frame();
        // No frame runs after this release, so the first frame of each test is the one that sees
        // the key up.
        game.controls.key(SDLK_SPACE, false);
        ASSERT_EQ(paused, 1);
    }
    void press(int key, int frames = 1) { game.press(key, frames); }
};


}  // namespace

TEST_F(PauseTest, NothingAdvancesAndThePauseKeyDoesNotResume) {
    Fixed16 y = ship.y;
    int32_t ticker = countdown_ticker;
    press(SDLK_SPACE, 5);
    game.run_frames(100);
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(game_state, STATE_PLAYING);
    EXPECT_EQ(ship.y, y);
    EXPECT_EQ(countdown_ticker, ticker);
}

TEST_F(PauseTest, PausingAgainOpensOnTheFirstRow) {
    press(SDLK_DOWN);
    ASSERT_EQ(menu_cursor, 1);
    // Unpauses directly instead of confirming a row, so the 0 expected below can only come from
    // pausing again.
    set_paused(0);
    menu_cursor = 2;  // whatever a page left behind
    game.controls.key(SDLK_SPACE);
    run_frame();
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(menu_cursor, 0);
}

// Up from row 0 wraps to 3 and down returns to 0. Ten held frames count as one step, to 1; three
// more presses go 2, 3, 0.
TEST_F(PauseTest, CursorWrapsOncePerPress) {
    press(SDLK_UP);
    EXPECT_EQ(menu_cursor, 3);
    press(SDLK_DOWN);
    EXPECT_EQ(menu_cursor, 0);
    press(SDLK_DOWN, 10);
    EXPECT_EQ(menu_cursor, 1);
    press(SDLK_DOWN);
    press(SDLK_DOWN);
    press(SDLK_DOWN);
    EXPECT_EQ(menu_cursor, 0);
}

// Resuming sets no latch: the press that confirms is still held in the next frame and already
// counts as thrust. Upward speed is negative, so vy must fall.
TEST_F(PauseTest, ResumeWithConfirmHeldThrustsAtOnce) {
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(menu_cursor, 0);
    Fixed16 vy = ship.vy;
    run_frame();  // x is thrust now
    EXPECT_LT(ship.vy, vy);
    EXPECT_EQ(input_bits & INPUT_THRUST, INPUT_THRUST);
}

// The latch set by confirming survives while x stays down and clears in the first frame after its
// release.
TEST_F(PauseTest, ChangeMusicKeepsTheGamePausedAndNeedsARelease) {
    press(SDLK_DOWN);
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(pause_latch, 1);
    game.run_frames(5);
    EXPECT_EQ(pause_latch, 1);
    EXPECT_EQ(paused, 1);
    game.controls.key(SDLK_x, false);
    run_frame();
    EXPECT_EQ(pause_latch, 0);
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(menu_cursor, 1);
}

TEST_F(PauseTest, MainMenuAbandonsALiveGameToTheGameOverScreen) {
    press(SDLK_DOWN);
    press(SDLK_DOWN);
    // Held rather than pressed, so one key press spans both the confirming frame and the game-over
    // frame.
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(menu_page, STATE_MAIN_MENU);
    EXPECT_EQ(menu_cursor, 0);
    EXPECT_EQ(input_latch, 0);  // only the pause menu's own latch was set
    EXPECT_EQ(record.score, 4321);
    EXPECT_EQ(record.play_mode, PLAY_LIVE);
    // Confirm still held: the game-over screen ends in the next frame.
    run_frame();
    EXPECT_EQ(game_state, STATE_START_MENU);
}

TEST_F(PauseTest, MainMenuEndsAReplayAndGivesTheSkillBack) {
    record.play_mode = PLAY_REPLAY;
    record.skill = SKILL_HARD;
    // Differs from the replay's skill, so the restore is visible.
    saved_skill = SKILL_EASY;
    // Up twice from row 0 goes to 3, then 2, the Main Menu row.
    press(SDLK_UP);
    press(SDLK_UP);
    press(SDLK_x);
    EXPECT_EQ(record.play_mode, PLAY_LIVE);
    EXPECT_EQ(record.skill, SKILL_EASY);
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    // It then leads to the start menu like a live game's.
    press(SDLK_x);
    EXPECT_EQ(game_state, STATE_START_MENU);
}

TEST_F(PauseTest, QuitEndsTheProgram) {
    press(SDLK_UP);
    press(SDLK_x);
    EXPECT_EQ(quit_requested, 1);
}

TEST_F(PauseTest, PanelTitleAndRows) {
    SDL_FillRect(screen, nullptr, 0);
    draw_pause_menu();
    const uint16_t half_white = (uint16_t)SDL_MapRGB(screen->format, 123, 125, 123);
    // The panel covers x 60 to 259 (60 + 200 - 1) and ends at y 119 (20 + 100 - 1); the probes sit
    // on either side of those edges.
    EXPECT_EQ(get_pixel16(screen, 60, 119), half_white);
    EXPECT_EQ(get_pixel16(screen, 259, 119), half_white);
    EXPECT_EQ(get_pixel16(screen, 59, 119), 0);
    EXPECT_EQ(get_pixel16(screen, 260, 119), 0);
    EXPECT_EQ(get_pixel16(screen, 60, 120), 0);

    SDL_Surface* expected = create_screen_like_surface(320, 240, SDL_SWSURFACE);
    SDL_FillRect(expected, nullptr, 0);
    SDL_Rect panel = {60, 20, 200, 100};
    SDL_FillRect(expected, &panel, half_white);
    int w, h;
    measure_text("Game Paused", &w, &h);
    draw_text(expected, "Game Paused", (int16_t)(160 - w / 2), 20, 0, 0, 0);
    const char* rows[] = {"Resume", "Change Music", "Main Menu", "Quit"};
    // Row tops fall at 48, 62, 76 and 90.
    for (int i = 0; i < 4; i++) draw_text(expected, rows[i], 100, (int16_t)(48 + 14 * i), 0, 0, 0);
    EXPECT_TRUE(same_pixels(screen, expected, 90, 0, 320, 240));
    SDL_FreeSurface(expected);
}
