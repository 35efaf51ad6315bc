// Starting a game in each variant, live or replayed, and the ship's start position.
#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/state.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/daily.h"
#include "random/random.h"
#include "replay/replay.h"
#include "terrain/terrain.h"

int32_t replay_started_this_frame = 0;

namespace {

void start_variant(int32_t mode, int32_t lives, float max_speed) {
    replay_first_frame = 1;
    record.mode = mode;
    record.lines_climbed = 0;
    record.stage = 1;
    record.countdown = COUNTDOWN_START;
    record.score = 0;
    record.lives = lives;
    record.max_speed = to_fixed(max_speed);
    countdown_ticker = COUNTDOWN_FRAMES;
    replay_buffer_pos = 0;
    replay_run_count = 0;
    input_bits = 0;
    prev_input_bits = 0;
    game_state = STATE_GAME_START;
    // NOTE: recording seeds the game generator here, before the terrain draws
    // from it; a replay has been seeded by its reader instead.
    if (record.play_mode == PLAY_LIVE) replay_begin_recording();
    const int32_t style = misc_random(2, 8);
    // A day's course looks the same for everyone who plays or watches it.
    int64_t day;
    if ((record.play_mode == PLAY_LIVE || record.play_mode == PLAY_REPLAY) && daily_day_of_seed(game_seed, &day)) {
        uint32_t seeds[3];
        daily_misc_seeds(day, seeds);
        misc_random_seed(seeds[0], seeds[1], seeds[2]);
        forced_level_style = daily_style_index(day, level_style_count);
    }
    choose_background(style);
    reset_ship();
    reset_terrain(1);
    ripple_reset();
    reset_particles();
    reset_debris();
    play_sound(SOUND_BEEP3);
    start_random_music();
}

}  // namespace

void start_classic() { start_variant(MODE_CLASSIC, 1, 1.5f); }
void start_arcade() { start_variant(MODE_ARCADE, 3, 1.5f); }
void start_adrenaline() { start_variant(MODE_ADRENALINE, 3, 2.25f); }

void (*before_daily_climb)(int64_t day) = nullptr;

void start_daily() {
    const int64_t day = daily_course_day();
    if (before_daily_climb) before_daily_climb(day);
    next_game_day = day;
    start_classic();
    // Only a recorded game takes the day; never leave it for the next one.
    next_game_day = -1;
}

void start_current_mode() {
    switch (record.mode) {
    case MODE_CLASSIC: start_classic(); break;
    case MODE_ARCADE: start_arcade(); break;
    case MODE_ADRENALINE: start_adrenaline(); break;
    default: replay_first_frame = 1; break;
    }
}

void reset_ship() {
    ship.angle = 768;
    ship.vx = 0;
    ship.vy = 0;
    ship.x = ship.next_x = 80 << 16;
    ship.y = ship.next_y = 200 << 16;
}

int start_replay() {
    if (!replay_playable()) return 0;
    // A playback left open would hand out its next pair instead of reading the header.
    replay_read_run(1, 0);

    replay_keep_player_settings();
    record.play_mode = PLAY_REPLAY;
    replay_read_run(0, 1);
    replay_read_run(1, 0);
    // The first flight frame opens the file anew and reads from its first pair.
    replay_buffer_pos = 0;
    replay_run_count = 0;
    start_current_mode();
    input_latch = 1;
    play_sound(SOUND_BEEP3);
    replay_started_this_frame = 1;
    return 1;
}
