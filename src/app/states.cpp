// The frame function, the drawing dispatch by state and the game update skeleton.
#include "app/states.h"

#include "app/startup.h"
#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "race/race.h"
#include "scores/scores.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

int32_t intro_frames = 0;

void reset_state_globals() {
    game_state = STATE_INTRO;
    menu_page = STATE_MAIN_MENU;
    menu_cursor = 0;
    paused = 0;
    intro_frames = 0;
    quit_requested = 0;
    input_latch = 0;
    pause_latch = 0;
    music_skip_latch = 0;
}

namespace {

void draw_play_field(bool with_terrain) {
    draw_background();
    if (with_terrain) draw_terrain();
    update_and_draw_debris();
    draw_particles();
}

bool is_menu(int32_t state) {
    switch (state) {
    case STATE_MAIN_MENU:
    case STATE_START_MENU:
    case STATE_OPTIONS:
    case STATE_CONTROLS:
    case STATE_CREDITS:
    case STATE_HOW_TO_PLAY:
    case STATE_NAME_ENTRY:
    case STATE_HIGH_SCORES:
        return true;
    default:
        return false;
    }
}

void update_intro() {
    if (intro_frames == INTRO_FRAMES) {
        choose_background(BACKGROUND_MENU);
        game_state = STATE_MAIN_MENU;
    }
    intro_frames++;
}

}  // namespace

void render_state() {
    switch (game_state) {
    case STATE_PLAYING:
    case STATE_SHIP_LOST:
        draw_play_field(true);
        draw_hud();
        draw_race();
        if (game_state == STATE_PLAYING) draw_ship();
        if (record.play_mode == PLAY_REPLAY) draw_replay_overlay();
        if (paused) draw_pause_menu();
        break;
    case STATE_GAME_OVER:
        draw_play_field(true);
        draw_hud();
        draw_game_over();
        break;
    case STATE_INTRO:
        draw_play_field(false);
        break;
    default:
        if (is_menu(game_state)) {
            draw_play_field(false);
            draw_menu_page();
        }
        break;
    }
}

namespace {

bool in_game(int32_t state) {
    return state == STATE_PLAYING || state == STATE_SHIP_LOST || state == STATE_GAME_OVER;
}

// A game hands over to the menus only by moving game_state or setting paused;
// the menus' own page and cursor follow here, before anything draws them. The
// pause menu opens on its first row; a game that took a high score place
// opens its table on that place.
void menus_follow_game(int32_t state_before, int32_t paused_before) {
    if (paused && !paused_before) menu_cursor = 0;
    if (in_game(state_before) && is_menu(game_state)) {
        menu_page = game_state;
        menu_cursor = game_state == STATE_HIGH_SCORES ? new_entry_row : 0;
    }
}

}  // namespace

void update_game() {
    const bool flying_before = game_in_flight();
    const int32_t state_before = game_state;
    const int32_t paused_before = paused;
    frame_input = sample_controls(true);
    const FrameInput& in = frame_input;
    handle_volume_buttons();

    replay_started_this_frame = 0;
    switch (game_state) {
    case STATE_GAME_OVER: update_game_over(); break;
    case STATE_INTRO: update_intro(); break;
    case STATE_MAIN_MENU: update_main_menu(in); break;
    case STATE_OPTIONS: update_options(in); break;
    case STATE_START_MENU: update_start_menu(in); break;
    case STATE_CREDITS: update_credits(in); break;
    case STATE_HOW_TO_PLAY: update_how_to_play(in); break;
    case STATE_NAME_ENTRY: update_name_entry(in); break;
    case STATE_HIGH_SCORES: update_high_scores(in); break;
    case STATE_CONTROLS: update_controls_page(in); break;
    case STATE_PLAYING: update_flight(); break;
    default: break;
    }
    if (!flying_before && game_in_flight()) race_game_started();
    // Starting a replay ends the update: nothing moves in the frame it starts.
    if (replay_started_this_frame) return;

    ripple_step();
    update_particles();
    scroll_terrain();
    if (game_state == STATE_SHIP_LOST && particle_pool.live_count == 0) end_ship_loss();
    menus_follow_game(state_before, paused_before);
}

void run_frame() {
    SDL_Flip(screen);
    advance_frame();
}

void advance_frame() {
    // NOTE: determinism. Debris move only in frames that ran the game update.
    debris_frozen = paused;
    // Counted as a replay's verification counts its frames.
    const bool moves_game = !paused && game_in_flight();
    if (paused)
        update_pause_menu();
    else
        update_game();
    race_note_frame(moves_game);
    if (game_state != STATE_GAME_START) render_state();
}
