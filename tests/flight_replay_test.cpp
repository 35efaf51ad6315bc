// A live game recorded to its slot and replayed from the main menu ends the same, frame for frame.
#include <gtest/gtest.h>
#include <string>
#include "app/states.h"
#include "core/controls.h"
#include "core/record.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {
// Holds the live result by value, because the replay later plays through the same record and ship
// globals.
struct End { int32_t score, lines, stage, lives; uint64_t frames; Fixed16 x, y; };
}

TEST(RecordedGame, RecordedGamePlaysBackTheSame) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    // Each entry is these 52 bytes alone, with no recorded input after them. The five files are in
    // place before play, and this game must then end in STATE_GAME_OVER, where the empty table in
    // the next test leads to STATE_HIGH_SCORES.
    std::string header(52, '\0');
    for (int i = 8; i < 12; i++) header[i] = '\xFF';
    header[24] = (char)MODE_ARCADE;  // an Arcade Easy entry
    for (int p = 1; p <= 5; p++) { char n[32]; snprintf(n, sizeof n, "HiScore/are%02d", p); game.folder.write_file(n, header); }
    // One frame down and one frame up, so two taps of the same key arrive as two presses.
    auto tap = [&](int k) { game.controls.key(k); run_frame(); game.controls.key(k, false); run_frame(); };
    while (game_state == STATE_INTRO) run_frame();
    tap(SDLK_x);
    tap(SDLK_DOWN);
    // Not a tap: its second frame would already be a frame of play, missing from the count below.
    game.controls.key(SDLK_x); run_frame(); game.controls.key(SDLK_x, false);
    ASSERT_EQ(game_state, STATE_PLAYING);
    // A busy script: thrust, turns both ways, slow turns, until the game ends.
    uint64_t frame = 0;
    while (game_state == STATE_PLAYING || game_state == STATE_SHIP_LOST) {
        game.controls.clear();
        // Each phase lasts 255 frames and the cycle 1530: frame 800 gives 3, the only phase with
        // the engine off, and frame 1600 gives 6 % 6 = 0.
        int phase = (frame / 255) % 6;
        if (game_state == STATE_PLAYING) {
            if (phase != 3) game.controls.key(SDLK_x);
            if (phase == 1) game.controls.key(SDLK_LEFT);
            if (phase == 4) game.controls.key(SDLK_RIGHT);
            if (phase == 5) { game.controls.key(SDLK_RIGHT); game.controls.key(SDLK_z); }
        }
        run_frame();
        frame++;
        // A game that never ends fails here instead of hanging the test.
        ASSERT_LT(frame, 200000u);
    }
    game.controls.clear();
    End live{record.score, record.lines_climbed, record.stage, record.lives, frame, ship.x, ship.y};
    printf("live: score %d lines %d stage %d frames %llu\n", live.score, live.lines, live.stage, (unsigned long long)frame);
    ASSERT_EQ(game_state, STATE_GAME_OVER);
    std::string file = game.folder.read_file("replay0");
    printf("replay0: %zu bytes\n", file.size());
    run_frame();
    tap(SDLK_x);
    ASSERT_EQ(game_state, STATE_START_MENU);
    tap(SDLK_UP);
    tap(SDLK_x);
    ASSERT_EQ(game_state, STATE_MAIN_MENU);
    for (int i = 0; i < 4; i++) tap(SDLK_DOWN);
    game.controls.key(SDLK_x); run_frame(); game.controls.key(SDLK_x, false);
    ASSERT_EQ(game_state, STATE_PLAYING);
    // A second live game would also reach STATE_PLAYING, so the mode is checked too.
    ASSERT_EQ(record.play_mode, PLAY_REPLAY);
    uint64_t rframe = 0;
    // No key is held here, so the steering has to come from the recording.
    while (game_state == STATE_PLAYING || game_state == STATE_SHIP_LOST) { run_frame(); rframe++; ASSERT_LT(rframe, 200000u); }
    printf("replay: score %d lines %d stage %d frames %llu state %d\n", record.score, record.lines_climbed, record.stage, (unsigned long long)rframe, game_state);
    EXPECT_EQ(record.score, live.score);
    EXPECT_EQ(record.lines_climbed, live.lines);
    EXPECT_EQ(record.stage, live.stage);
    // Positions are fixed-point integers, so they must match exactly, without a tolerance.
    EXPECT_EQ(ship.x, live.x);
    EXPECT_EQ(ship.y, live.y);
    EXPECT_EQ(rframe, live.frames);
}

TEST(RecordedGame, AFirstLiveGameEntersItsEmptyTable) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    record.skill = SKILL_HARD;
    start_classic();
    run_frame();
    // One loss has to end this game: the loop below stops at the first state after
    // STATE_SHIP_LOST.
    ship_lost();
    while (game_state == STATE_SHIP_LOST) run_frame();
    EXPECT_EQ(game_state, STATE_HIGH_SCORES);
    EXPECT_EQ(menu_page, STATE_HIGH_SCORES);
    EXPECT_EQ(menu_cursor, 0);
    EXPECT_EQ(input_latch, 1);
    EXPECT_EQ(score_page, 1);
    EXPECT_EQ(game.folder.read_file("HiScore/clh01"), game.folder.read_file("replay0"));
    // The 52 is the header size used in the test above.
    EXPECT_GE(game.folder.read_file("replay0").size(), 52u + 1000u);
}
