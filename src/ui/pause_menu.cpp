// The pause menu: resume, change music, abandon the game, or quit.
#include <SDL/SDL.h>

#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/video.h"
#include "play/play.h"
#include "replay/replay.h"
#include "ui/menus.h"

namespace {

const int PAUSE_ROW_COUNT = 4;
const char PAUSE_ROWS[PAUSE_ROW_COUNT][MENU_ROW_CHARS] = {"Resume", "Change Music", "Main Menu", "Quit"};
const int PANEL_WIDTH = 200;
const int PANEL_HEIGHT = 100;
const uint16_t PANEL_KEY = 12;

// "Main Menu": the game is abandoned to the game-over screen, with no high score.
void abandon_game() {
    if (record.play_mode == PLAY_LIVE) {
        // Finished like a game that ended, and kept in its slot to be watched.
        replay_record_run(input_bits, 1, 1);
    } else {
        // A replay, or one whose file failed to open: the player's skill comes back.
        if (record.play_mode == PLAY_REPLAY) replay_read_run(1, 0);
        record.skill = saved_skill;
        record.play_mode = PLAY_LIVE;
        replay_restore_player_settings();
    }
    set_paused(0);
    game_state = STATE_GAME_OVER;
    menu_page = STATE_MAIN_MENU;
    menu_cursor = 0;
    stop_music();
}

}  // namespace

void set_paused(int32_t on) {
    paused = on == 1 ? 1 : 0;
    menu_cursor = 0;
}

void update_pause_menu() {
    frame_input = sample_controls(false);
    const FrameInput& in = frame_input;
    if (in.confirm && !pause_latch) {
        switch (menu_cursor) {
        case 0:
            pause_latch = 1;
            set_paused(0);
            break;
        case 1:
            pause_latch = 1;
            start_random_music();
            break;
        case 2:
            pause_latch = 1;
            abandon_game();
            break;
        case 3:
            quit_requested = 1;
            pause_latch = 1;
            break;
        default: break;
        }
    } else if (in.up && !pause_latch) {
        menu_cursor--;
        if (menu_cursor < 0) menu_cursor = PAUSE_ROW_COUNT - 1;
        pause_latch = 1;
    } else if (in.down && !pause_latch) {
        menu_cursor++;
        if (menu_cursor > PAUSE_ROW_COUNT - 1) menu_cursor = 0;
        pause_latch = 1;
    } else if (!in.up && !in.down && !in.confirm && !in.left && !in.right && !in.pause_pressed) {
        pause_latch = 0;
    }
}

void draw_pause_menu() {
    SDL_Rect panel = {0, 0, PANEL_WIDTH, PANEL_HEIGHT};
    blend_blit(panel_surface, (int16_t)(screen_width / 2 - PANEL_WIDTH / 2), 20, screen, screen_width, screen_height,
               PANEL_KEY, panel, PANEL_WIDTH, 128);
    draw_menu_title("Game Paused");
    draw_menu_rows(PAUSE_ROWS, PAUSE_ROW_COUNT);
    draw_menu_cursor(false);
}
