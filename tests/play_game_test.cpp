// Whole games played frame by frame from the menus with held keys, one per variant, checked as a player sees the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/states.h"
#include "core/controls.h"
#include "core/record.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

namespace {

const int FRAME_LIMIT = 3000;

class ScriptedGame : public ::testing::Test {
protected:
    GameFixture game;

    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        // Unbeatable high score tables: every game ends on the game-over screen.
        std::string header(52, '\0');
        for (int i = 8; i < 12; i++) header[i] = '\xFF';
        const char* const keys[3] = {"cle", "are", "ade"};
        for (int variant = 0; variant < 3; variant++) {
            header[24] = (char)(MODE_CLASSIC + variant);  // the table's own variant, skill Easy
            for (int place = 1; place <= 5; place++) {
                char name[32];
                snprintf(name, sizeof name, "HiScore/%s%02d", keys[variant], place);
                game.folder.write_file(name, header);
            }
        }
    }

    void tap(int key) {
        game.controls.key(key);
        run_frame();
        game.controls.key(key, false);
        run_frame();
    }
    void hold(int key, int frames) {
        game.controls.key(key);
        game.run_frames(frames);
        game.controls.key(key, false);
    }
    // From the intro through the main menu into the start menu, then the variant's row.
    void start_from_the_menus(int row) {
        while (game_state == STATE_INTRO) run_frame();
        ASSERT_EQ(game_state, STATE_MAIN_MENU);
        tap(SDLK_x);
        ASSERT_EQ(game_state, STATE_START_MENU);
        for (int i = 0; i < row; i++) tap(SDLK_DOWN);
        ASSERT_EQ(menu_cursor, row);
        game.controls.key(SDLK_x);
        run_frame();
        game.controls.key(SDLK_x, false);
        ASSERT_EQ(game_state, STATE_PLAYING);
    }
    // Turn from nose-up to nose-right (8 coarse steps) and fly off the right edge.
    void fly_off_the_right_edge() {
        hold(SDLK_RIGHT, 8);
        ASSERT_EQ(ship.angle, 0);
        game.controls.key(SDLK_x);
        for (int i = 0; i < FRAME_LIMIT && game_state == STATE_PLAYING; i++) run_frame();
        game.controls.key(SDLK_x, false);
        ASSERT_EQ(game_state, STATE_SHIP_LOST);
        EXPECT_GT(fixed_int(ship.x), 300);
        for (int i = 0; i < FRAME_LIMIT && game_state == STATE_SHIP_LOST; i++) run_frame();
        EXPECT_EQ(particle_pool.live_count, 0);
    }
    void expect_fresh_ship() {
        EXPECT_EQ(game_state, STATE_PLAYING);
        EXPECT_EQ(ship.x, 80 * 65536);
        EXPECT_EQ(ship.y, 200 * 65536);
        EXPECT_EQ(ship.angle, 768);
        EXPECT_EQ(record.countdown, COUNTDOWN_START);
    }
    // The game-over screen, then on to the start menu with a tap of confirm.
    void leave_game_over() {
        ASSERT_EQ(game_state, STATE_GAME_OVER);
        game.run_frames(10);
        tap(SDLK_x);
        EXPECT_EQ(game_state, STATE_START_MENU);
    }
};

}  // namespace

TEST_F(ScriptedGame, ClassicClimbPastTheStageLineThenOffTheSide) {
    start_from_the_menus(0);
    EXPECT_EQ(record.lives, 1);
    // An open sky: the climb itself is the test, not the random rock.
    std::memset(terrain_pages, 0, sizeof terrain_pages);

    int32_t bonus_countdown = -1;
    game.controls.key(SDLK_x);
    for (int i = 0; i < FRAME_LIMIT && record.lines_climbed < 190; i++) {
        int32_t countdown = record.countdown, ticker = countdown_ticker, stage = record.stage;
        run_frame();
        ASSERT_EQ(game_state, STATE_PLAYING);
        // The countdown the bonus multiplies is the one of that frame, after its tick.
        if (record.stage != stage) bonus_countdown = ticker == 1 ? countdown - 1 : countdown;
    }
    game.controls.key(SDLK_x, false);
    ASSERT_GE(record.lines_climbed, 190);
    ASSERT_GT(bonus_countdown, 0);
    EXPECT_EQ(fixed_int(ship.y), 100);  // held at the scroll line

    fly_off_the_right_edge();
    const int32_t lines = record.lines_climbed;
    RecordProperty("lines", lines);
    RecordProperty("score", record.score);
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(record.lives, 0);
    EXPECT_EQ(record.stage, 2);
    // 180 lines at stage 1, the bonus of stage 2 times the countdown, the rest at stage 2.
    EXPECT_EQ(record.score, 180 * 1 + 2 * bonus_countdown + 2 * (lines - 180));
    leave_game_over();
}

TEST_F(ScriptedGame, ArcadeLosesThreeShipsOffTheSide) {
    start_from_the_menus(1);
    EXPECT_EQ(record.lives, 3);
    for (int life = 3; life >= 1; life--) {
        fly_off_the_right_edge();
        EXPECT_EQ(record.lives, life - 1);
        if (life > 1) expect_fresh_ship();
    }
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(record.stage, 1);
    EXPECT_EQ(record.lines_climbed, 0);
    EXPECT_EQ(record.score, 0);
    leave_game_over();
}

TEST_F(ScriptedGame, AdrenalineFliesWithoutTheThrustKey) {
    start_from_the_menus(2);
    EXPECT_EQ(record.lives, 3);
    EXPECT_EQ(record.max_speed, 147456);
    for (int life = 3; life >= 1; life--) {
        // The engine fires on its own: turn right and let it carry the ship off the side.
        hold(SDLK_RIGHT, 8);
        ASSERT_EQ(ship.angle, 0);
        EXPECT_TRUE(input_bits & INPUT_THRUST);
        for (int i = 0; i < FRAME_LIMIT && game_state == STATE_PLAYING; i++) {
            run_frame();
            EXPECT_TRUE(input_bits & INPUT_THRUST);
        }
        ASSERT_EQ(game_state, STATE_SHIP_LOST);
        EXPECT_GT(fixed_int(ship.x), 300);
        for (int i = 0; i < FRAME_LIMIT && game_state == STATE_SHIP_LOST; i++) run_frame();
        EXPECT_EQ(record.lives, life - 1);
        if (life > 1) expect_fresh_ship();
    }
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(record.lives, 0);
    EXPECT_EQ(record.stage, 1);
    EXPECT_EQ(record.score, 0);
    leave_game_over();
}
