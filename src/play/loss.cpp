// Losing a ship, the end of its explosion (respawn or game over), and the game-over screen.
#include <climits>

#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/state.h"
#include "core/text.h"
#include "core/video.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "terrain/terrain.h"

int32_t game_over_timer = GAME_OVER_FRAMES;

namespace {

// A replay, or a replay whose file failed to open (play mode 0), gives the
// player's skill back when it ends.
void end_replay_playback() {
    if (record.play_mode == PLAY_REPLAY) replay_read_run(1, 0);
    record.skill = saved_skill;
}

void game_over() {
    input_latch = 1;
    stop_music();
    game_state = STATE_GAME_OVER;
    if (record.play_mode == PLAY_LIVE) {
        replay_record_run(input_bits, 1, 1);
        // The table opens on the new entry's place when the frame has run.
        if (enter_high_score() == 1) {
            input_latch = 1;
            game_state = STATE_HIGH_SCORES;
            choose_background(BACKGROUND_MENU);
            load_score_table();
        }
    } else {
        end_replay_playback();
    }
    play_sound(SOUND_GAMEOVER);
}

}  // namespace

void ship_lost() {
    record.lives = wrap_sub(record.lives, 1);
    page_number = wrap_sub(page_number, 1);
    play_sound(SOUND_EXPL1);
    game_state = STATE_SHIP_LOST;
    int32_t cx = (int32_t)(fixed_int(ship.x) + ship.width * 0.5);
    int32_t cy = (int32_t)(fixed_int(ship.y) + ship.height * 0.5);
    // NOTE: two palette draws and two bursts from the game generator, in this order.
    int32_t first = game_random(0, 7);
    burst_scatter(PARTICLE_SPARK, first, 10, cx, cy, 2, 2, 125);
    int32_t second = game_random(0, 7);
    burst_scatter(PARTICLE_SPARK, second, 10, cx, cy, 1, 1, 125);
}

void respawn_ship() {
    reset_ship();
    reset_terrain(record.stage);
    ripple_reset();
    reset_particles();
    reset_debris();
    clear_launch_band(current_page);
}

void end_ship_loss() {
    if (record.lives > 0) {
        respawn_ship();
        record.countdown = COUNTDOWN_START;
        countdown_ticker = COUNTDOWN_FRAMES;
    } else {
        game_over();
    }
}

void update_game_over() {
    const FrameInput& in = frame_input;
    // The timer runs on below 0 while a held control blocks the way out; it
    // stops short of the 32-bit limit.
    if (game_over_timer > INT32_MIN) game_over_timer--;
    if ((in.confirm || game_over_timer == 0) && !input_latch) {
        input_latch = 1;
        game_state = STATE_START_MENU;
        game_over_timer = GAME_OVER_FRAMES;
        choose_background(BACKGROUND_MENU);
        // After a replay (or a replay that could not be read) the player is
        // back in the main menu and flying live again.
        if (record.play_mode != PLAY_LIVE) {
            record.play_mode = PLAY_LIVE;
            // The skill came back when the replay ended; its variant and tuning
            // stay for its game-over screen, and go now.
            replay_restore_player_settings();
            game_state = STATE_MAIN_MENU;
        }
    } else if (!in.up && !in.down && !in.confirm) {
        input_latch = 0;
    }
}

void draw_game_over() {
    const char* text = "GAME OVER";
    int w, h;
    measure_text(text, &w, &h);
    uint8_t r, g, b;
    SDL_GetRGB(0, screen->format, &r, &g, &b);
    draw_text(screen, text, (int16_t)(screen_width / 2 - w / 2), (int16_t)(screen_height / 2 - h / 2), r, g, b);
}
