// Starting a game, losing a ship, the explosion, the respawn, and the game-over screen with its latch and time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "core/record.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

namespace {

// Sets the game's global state directly, steps it with run_frame and checks what each frame left
// behind. Each test gets a freshly started game with full score tables. A ship is lost through
// rock planted under it, a countdown that runs out, or a direct call of ship_lost; run_explosion
// then steps on to whatever state follows. Controls and counters have to be set before the frame
// that is to read them. Positions are 16.16 fixed point and PX is one pixel, so 80 * PX is
// 5242880.
const Fixed16 PX = 65536;

// High score tables full of unbeatable entries, so a finished game shows the
// game-over screen rather than a table.
void fill_score_tables(TempFolder& folder) {
    const char* const keys[6] = {"cle", "clh", "are", "arh", "ade", "adh"};
    for (int table = 0; table < 6; table++) {
        // An entry of the table's own variant and skill, with the highest score.
        std::string header(52, '\0');
        // Four bytes of FF read as the largest unsigned 32-bit number, in either byte order.
        for (int i = 8; i < 12; i++) header[i] = '\xFF';
        // The table index carries both values: table 3, "arh", gives 3 / 2 + 1 = 2 here and 3 % 2
        // = 1 below.
        header[24] = (char)(table / 2 + 1);
        header[28] = (char)(table % 2);
        for (int place = 1; place <= 5; place++) {
            char name[32];
            // Two digits for the place: the first file is HiScore/cle01, and six tables of five
            // make 30 files.
            snprintf(name, sizeof name, "HiScore/%s%02d", keys[table], place);
            folder.write_file(name, header);
        }
    }
}

class PlayTest : public ::testing::Test {
protected:
    GameFixture game;

    void SetUp() override {
        // A failed ASSERT leaves SetUp, and gtest then skips the test body, so no test runs on a
        // game that did not start.
        ASSERT_EQ(game.started(), 0);
        fill_score_tables(game.folder);
    }
    // Rock right under the ship's centre: the next flight frame loses it.
    void rock_under_ship() {
        // Adding 8 reaches the centre of the ship's box, and halving turns screen pixels into
        // terrain pixels. A ship just started at (80, 200) gets its rock at terrain pixel (44,
        // 104).
        int32_t cx = (fixed_int(ship.x) + 8) / 2, cy = (fixed_int(ship.y) + 8) / 2;
        terrain_pixel_at(cx, cy) = 0x1234;
    }
    // Frames until the explosion is over; every frame before must still be the explosion.
    int run_explosion() {
        // Returns 0 if the ship is not lost on entry, so callers that need an explosion check the
        // state first or look at the count.
        int frames = 0;
        while (game_state == STATE_SHIP_LOST) {
            // Fails when the state outlives the last particle, which pins the explosion's end to
            // the frame that empties the pool.
            EXPECT_GT(particle_pool.live_count, 0) << "frame " << frames;
            run_frame();
            frames++;
            // Without this limit an explosion that does not end would hang the run; with it, the
            // caller's check of game_state fails instead.
            if (frames > 5000) break;
        }
        return frames;
    }
};

}  // namespace

TEST_F(PlayTest, StartsSetTheVariantAndKeepTheSettings) {
    record.skill = SKILL_HARD;
    record.sfx_volume = 33;
    record.record_slot = 6;
    std::strcpy(record.player_name, "ANNA");
    record.ship_gravity_y = 5000;
    record.particle_gravity_x = 7;
    // A start in another variant first, so that the speed and lives checked after start_classic
    // cannot be left over from it. 147456 is 2.25 pixels and 98304 is 1.5.
    start_adrenaline();
    EXPECT_EQ(record.max_speed, 147456);
    EXPECT_EQ(record.lives, 3);
    // From here to input_bits the game is put out of its starting state, to show that a start
    // resets these values rather than finding them right.
    record.score = 999;
    record.stage = 4;
    ship.angle = 3;
    ship.vx = 77;
    countdown_ticker = 5;
    input_bits = 0x21;
    start_classic();
    EXPECT_EQ(game_state, STATE_PLAYING);
    EXPECT_EQ(record.mode, MODE_CLASSIC);
    EXPECT_EQ(record.max_speed, 98304);
    EXPECT_EQ(record.lives, 1);
    EXPECT_EQ(record.stage, 1);
    EXPECT_EQ(record.countdown, COUNTDOWN_START);
    EXPECT_EQ(record.score, 0);
    EXPECT_EQ(record.lines_climbed, 0);
    EXPECT_EQ(countdown_ticker, COUNTDOWN_FRAMES);
    EXPECT_EQ(input_bits, 0);
    EXPECT_EQ(replay_first_frame, 1);
    EXPECT_EQ(ship.angle, 768);
    EXPECT_EQ(ship.vx, 0);
    EXPECT_EQ(ship.x, 80 * PX);
    EXPECT_EQ(ship.next_y, 200 * PX);
    EXPECT_EQ(particle_pool.live_count, 0);
    // The settings made before the first start have now come through two starts, while the game's
    // own values were reset.
    EXPECT_EQ(record.skill, SKILL_HARD);
    EXPECT_EQ(record.sfx_volume, 33);
    EXPECT_EQ(record.record_slot, 6);
    EXPECT_STREQ(record.player_name, "ANNA");
    EXPECT_EQ(record.ship_gravity_y, 5000);
    EXPECT_EQ(record.particle_gravity_x, 7);
    start_arcade();
    EXPECT_EQ(record.mode, MODE_ARCADE);
    EXPECT_EQ(record.lives, 3);
    // The launch band of the first page is open.
    for (int row = 190; row <= 238; row++)
        for (int col = 0; col < PAGE_WIDTH; col++) ASSERT_EQ(current_page->pixels[row][col], 0) << row;
}

TEST_F(PlayTest, StartCurrentModeOutsideTheVariantsStartsNothing) {
    game_state = STATE_MAIN_MENU;
    record.mode = 7;
    record.lives = 5;
    record.score = 12;
    replay_first_frame = 0;
    start_current_mode();
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(record.lives, 5);
    EXPECT_EQ(record.score, 12);
    // Set even though no game started, so this flag does not depend on the mode being valid.
    EXPECT_EQ(replay_first_frame, 1);
    // The same call with a valid mode does start a game, so the mode alone held it back before.
    record.mode = MODE_ARCADE;
    start_current_mode();
    EXPECT_EQ(game_state, STATE_PLAYING);
    EXPECT_EQ(record.lives, 3);
}

TEST_F(PlayTest, ShipLostTakesALifeAndThrowsTwoBursts) {
    start_arcade();
    ship.x = 100 * PX;
    ship.y = 150 * PX;
    int32_t page = page_number;
    uint64_t draws = game_random_draws;
    ship_lost();
    EXPECT_EQ(record.lives, 2);
    EXPECT_EQ(page_number, page - 1);
    EXPECT_EQ(game_state, STATE_SHIP_LOST);
    EXPECT_EQ(particle_pool.live_count, 250);
    // Two palettes and four draws per spark.
    EXPECT_EQ(game_random_draws - draws, 2u + 250u * 4u);
    // Around the box centre (108, 158), halved, jittered by up to 4 pixels.
    for (const Particle* p = particle_pool.active; p; p = p->next) {
        EXPECT_EQ(p->kind, PARTICLE_SPARK);
        // Four screen pixels of jitter are two terrain pixels; the extra 0.01 leaves room for
        // rounding.
        EXPECT_NEAR(p->x / 65536.0, 54.0, 2.01);
        EXPECT_NEAR(p->y / 65536.0, 79.0, 2.01);
    }
}

TEST_F(PlayTest, ClassicEndsAfterOneLossOnceTheExplosionIsOver) {
    start_classic();
    run_frame();
    rock_under_ship();
    game.controls.key(SDLK_x);  // thrusting into the crash: its exhaust is part of the explosion
    run_frame();
    ASSERT_EQ(game_state, STATE_SHIP_LOST);
    EXPECT_EQ(record.lives, 0);
    // The loss itself throws 250 sparks, so anything above that is exhaust from the same frame.
    EXPECT_GT(particle_pool.live_count, 250);
    // Let go before the explosion ends, so the latch found set below comes from the change of
    // state and not from a held key.
    game.controls.key(SDLK_x, false);
    int frames = run_explosion();
    EXPECT_GT(frames, 10);
    EXPECT_EQ(particle_pool.live_count, 0);
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(input_latch, 1);
    EXPECT_EQ(record.lives, 0);
}

TEST_F(PlayTest, TheExplosionWaitsForEveryParticle) {
    start_arcade();
    run_frame();
    rock_under_ship();
    run_frame();
    ASSERT_EQ(game_state, STATE_SHIP_LOST);
    // A slow-fading particle far from any rock: six colours of 100 frames.
    spawn_particle(PARTICLE_FADE, 3, 100, 160 * PX, 20 * PX, 0, 0);
    int frames = run_explosion();
    // Six colours of 100 frames are 600; the bound leaves a few frames of slack.
    EXPECT_GE(frames, 590);
    // Arcade began with three lives, so two are left and play goes on instead of ending.
    EXPECT_EQ(game_state, STATE_PLAYING);
}

TEST_F(PlayTest, ATimedOutShipRespawnsInAFreshStageWithAnEmptyBand) {
    start_arcade();
    record.stage = 6;  // dense rock
    // With the countdown and its ticker both at 1, the next frame uses up the last of the time and
    // loses the ship with no rock planted.
    record.countdown = 1;
    countdown_ticker = 1;
    run_frame();
    ASSERT_EQ(game_state, STATE_SHIP_LOST);
    EXPECT_EQ(record.countdown, 0);
    run_explosion();
    ASSERT_EQ(game_state, STATE_PLAYING);
    EXPECT_EQ(record.lives, 2);
    EXPECT_EQ(record.countdown, COUNTDOWN_START);
    EXPECT_EQ(countdown_ticker, COUNTDOWN_FRAMES);
    EXPECT_EQ(ship.x, 80 * PX);
    EXPECT_EQ(ship.y, 200 * PX);
    EXPECT_EQ(ship.angle, 768);
    EXPECT_EQ(scroll_y, 0);
    EXPECT_EQ(page_number, 7);
    int rock = 0;
    for (int row = 0; row < PAGE_HEIGHT; row++)
        for (int col = 0; col < PAGE_WIDTH; col++) {
            bool band = row >= 190 && row <= 238;
            if (band) {
                ASSERT_EQ(current_page->pixels[row][col], 0) << row << "," << col;
            } else if (current_page->pixels[row][col]) {
                rock++;
            }
        }
    // Shows that the page really was filled with rock, so the empty band was cleared and is not
    // just part of an empty page.
    EXPECT_GT(rock, 1000);
    // Screen y 140 to 237 is open: the ship flies there.
    for (int y = 70; y < 119; y++)
        for (int x = 0; x < 160; x++) ASSERT_EQ(terrain_pixel_at(x, y), 0);
}

TEST_F(PlayTest, GameOverWaitsForConfirmToBeLetGo) {
    start_classic();
    game.controls.key(SDLK_x);
    run_frame();
    ship_lost();
    run_explosion();
    ASSERT_EQ(game_state, STATE_GAME_OVER);
    game.run_frames(30);  // confirm held since the screen appeared
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    game.controls.key(SDLK_x, false);
    // This frame has to see the key up, since that is what clears the latch. Without it the next
    // press would look like the old one still held.
    run_frame();
    EXPECT_EQ(input_latch, 0);
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(game_state, STATE_START_MENU);
    EXPECT_EQ(menu_page, STATE_START_MENU);
    EXPECT_EQ(menu_cursor, 0);
    EXPECT_EQ(game_over_timer, GAME_OVER_FRAMES);
}

TEST_F(PlayTest, GameOverTimesOutAfter750Frames) {
    start_classic();
    run_frame();
    ship_lost();
    run_explosion();
    ASSERT_EQ(game_state, STATE_GAME_OVER);
    // The frame that ended the explosion set the latch; nothing is held.
    game.run_frames(GAME_OVER_FRAMES - 1);
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(game_over_timer, 1);
    run_frame();
    EXPECT_EQ(game_state, STATE_START_MENU);
    EXPECT_EQ(game_over_timer, GAME_OVER_FRAMES);
}

TEST_F(PlayTest, AHeldControlAtTheTimeOutKeepsTheScreen) {
    start_classic();
    game.controls.key(SDLK_UP);
    run_frame();
    ship_lost();
    run_explosion();
    ASSERT_EQ(game_state, STATE_GAME_OVER);
    game.run_frames(GAME_OVER_FRAMES + 20);
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    // The timer keeps counting below zero while a control is held.
    EXPECT_EQ(game_over_timer, -20);
    game.controls.key(SDLK_UP, false);
    run_frame();
    // Letting go after the time has passed does not leave the screen by itself; it takes a fresh
    // press.
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(game_state, STATE_START_MENU);
}

TEST_F(PlayTest, AReplayEndsInTheMainMenuAndLiveAgain) {
    record.mode = MODE_ARCADE;
    record.play_mode = PLAY_REPLAY;
    saved_skill = SKILL_EASY;
    record.skill = SKILL_HARD;
    start_current_mode();
    // One life left, so a single loss ends an Arcade game.
    record.lives = 1;
    replay_run_count = 1000;  // the run in hand lasts; no file is read
    input_bits = 0;
    run_frame();
    ship_lost();
    run_explosion();
    ASSERT_EQ(game_state, STATE_GAME_OVER);
    // The player's own skill is back by the time the game-over screen shows, before the replay
    // mode itself is left.
    EXPECT_EQ(record.skill, SKILL_EASY);
    game.controls.key(SDLK_x, false);
    run_frame();
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(menu_page, STATE_MAIN_MENU);
    EXPECT_EQ(record.play_mode, PLAY_LIVE);
}

TEST_F(PlayTest, ThePauseControlEndsAReplay) {
    record.mode = MODE_CLASSIC;
    record.play_mode = PLAY_REPLAY;
    saved_skill = SKILL_HARD;
    record.skill = SKILL_EASY;
    start_current_mode();
    replay_run_count = 1000;
    // A cursor away from the top, so that its reset to 0 can be seen.
    menu_cursor = 3;
    game.controls.key(SDLK_SPACE);
    run_frame();
    // The press ends the replay and leaves no pause behind.
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(menu_page, STATE_MAIN_MENU);
    EXPECT_EQ(menu_cursor, 0);
    // The key is still down when the menu opens; the latch keeps that same press from acting
    // there.
    EXPECT_EQ(input_latch, 1);
    EXPECT_EQ(record.play_mode, PLAY_LIVE);
    EXPECT_EQ(record.skill, SKILL_HARD);
}
