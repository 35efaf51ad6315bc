// The shared menu drawing, the main and start menus with their attract countdown, and the cursor star.
#include "ui/menus.h"

#include <cstdio>
#include <string>

#include "audio/audio.h"
#include "core/record.h"
#include "core/text.h"
#include "core/video.h"
#include "particles/particles.h"
#include "play/play.h"
#include "race/ghost_files.h"
#include "random/daily.h"
#include "random/random.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "shapes/shape.h"

int32_t menu_page = STATE_MAIN_MENU;
int32_t menu_cursor = 0;
int32_t replay_slot = 0;
int32_t idle_frames = IDLE_FRAMES;

const char MAIN_MENU_ROWS[MAIN_MENU_ROW_COUNT][MENU_ROW_CHARS] = {
    "Start Game", "Options", "Controls", "High Scores", "Replay Game", "Credits", "How To Play", "Exit",
};
const char START_MENU_ROWS[START_MENU_ROW_COUNT][MENU_ROW_CHARS] = {"Classic", "Arcade", "Adrenaline", "Daily Climb",
                                                                   "Back"};
const char* const MENU_FOOTER = "Skerrow version 1.0";

namespace {

const char* const START_MENU_DESCRIPTIONS[START_MENU_ROW_COUNT] = {"1 Life only", "3 Lives", "3 Lives, Thrust on",
                                                                   nullptr, ""};
const int DAILY_ROW = 3;
const int START_DESCRIPTION_Y = 146;
const int TUNING_NOTE_Y = START_DESCRIPTION_Y + 3 * MENU_ROW_STEP;
// Looked up once a second at most while the page shows: the folder is read for it.
const int GHOST_LOOK_FRAMES = 40;

bool ghost_switch_held = false;

bool daily_ghosts_to_race() {
    static int frames_since = GHOST_LOOK_FRAMES;
    static bool found = false;
    static int64_t found_for_day = -1;
    const int64_t day = daily_course_day();
    if (++frames_since >= GHOST_LOOK_FRAMES || day != found_for_day) {
        found = day_has_ghost_files(daily_course(day), day);
        found_for_day = day;
        frames_since = 0;
    }
    return found;
}
const int SLOT_ROW = 4;

void draw_main_menu_page() {
    draw_menu_title("Main Menu");
    draw_menu_rows(MAIN_MENU_ROWS, MAIN_MENU_ROW_COUNT);
    char slot[16];
    snprintf(slot, sizeof slot, "Slot %d", replay_slot);
    draw_menu_text(slot, MENU_VALUE_X, MENU_TOP_Y + MENU_ROW_STEP * SLOT_ROW);
    draw_menu_text(MENU_FOOTER, MENU_TEXT_X, screen_height - 14);
    draw_menu_cursor(true);
}

void draw_start_menu_page() {
    draw_menu_title("Start Game Menu");
    draw_menu_rows(START_MENU_ROWS, START_MENU_ROW_COUNT);
    if (menu_cursor == DAILY_ROW) {
        // Too long for one line from the rows' edge: the date goes under it.
        draw_menu_text("Same rock for all:", MENU_TEXT_X, START_DESCRIPTION_Y);
        draw_menu_text(date_text(daily_course_day()).c_str(), MENU_TEXT_X, START_DESCRIPTION_Y + MENU_ROW_STEP);
        // Said only when there is something to race, so a first day's menu is as it always was.
        if (daily_ghosts_to_race())
            draw_menu_text(record.ghosts_off == 1 ? "Ghosts off (Right: on)" : "Ghosts on (Right: off)", MENU_TEXT_X,
                           START_DESCRIPTION_Y + 2 * MENU_ROW_STEP);
    } else if (menu_cursor >= 0 && menu_cursor < START_MENU_ROW_COUNT) {
        draw_menu_text(START_MENU_DESCRIPTIONS[menu_cursor], MENU_TEXT_X, START_DESCRIPTION_Y);
    }
    // Games played with another gravity are games of their own: said before one starts.
    if (!record_default_tuning()) {
        draw_menu_text("Gravity is not standard", MENU_TEXT_X, TUNING_NOTE_Y);
        draw_menu_text("Left: standard gravity", MENU_TEXT_X, TUNING_NOTE_Y + MENU_ROW_STEP);
    }
    draw_menu_cursor(true);
}

// The attract show: after IDLE_FRAMES untouched frames try a random slot's replay.
// 1 when a replay started, which ends the update.
int attract_countdown() {
    idle_frames--;
    if (idle_frames >= 0) return 0;
    idle_frames = IDLE_FRAMES;
    // NOTE: the attract slot comes from the misc generator; no game is running.
    int32_t slot = misc_random(0, 9);
    char path[16];
    snprintf(path, sizeof path, "replay%d", slot);
    return start_menu_replay(path);
}

void main_menu_confirm() {
    switch (menu_cursor) {
    case 0: menu_entry(STATE_START_MENU); break;
    case 1: menu_entry(STATE_OPTIONS); break;
    case 2: menu_entry(STATE_CONTROLS); break;
    case 3:
        menu_entry(STATE_HIGH_SCORES);
        score_page = 0;
        load_score_table();
        break;
    case 4: {
        char path[16];
        snprintf(path, sizeof path, "replay%d", replay_slot);
        if (!start_menu_replay(path)) return;
        break;
    }
    case 5: menu_entry(STATE_CREDITS); break;
    case 6: menu_entry(STATE_HOW_TO_PLAY); break;
    case 7: quit_requested = 1; return;
    default: return;
    }
    idle_frames = IDLE_FRAMES;
}

}  // namespace

void menu_entry(int32_t target) {
    game_state = target;
    menu_page = target;
    menu_cursor = 0;
    input_latch = 1;
    play_sound(SOUND_BEEP3);
}

void draw_menu_title(const char* title) {
    int w, h;
    measure_text(title, &w, &h);
    draw_menu_text(title, screen_width / 2 - w / 2, MENU_TITLE_Y);
}

void draw_menu_text(const char* text, int x, int y) {
    draw_text(screen, text, (int16_t)x, (int16_t)y, 0, 0, 0);
}

void draw_menu_rows(const char (*rows)[MENU_ROW_CHARS], int count) {
    for (int i = 0; i < count; i++) draw_menu_text(rows[i], MENU_TEXT_X, MENU_TOP_Y + MENU_ROW_STEP * i);
}

void draw_menu_cursor(bool with_trail) {
    const int32_t x = 80;
    const int32_t y = 55 + MENU_ROW_STEP * menu_cursor;
    cursor_star.x = 0;
    cursor_star.y = 0;
    shape_translate(&cursor_star, x, y);
    shape_rotate(&cursor_star, 8);
    shape_draw(&cursor_star);
    if (!with_trail) return;
    // NOTE: drawn in menus only, where no game is running; the next game start
    // reseeds the game generator.
    int32_t palette = game_random(0, 7);
    burst_scatter(PARTICLE_FLICKER, palette, 10, x, y, 1, 1, 1);
}

void menu_move_cursor(int32_t step, int32_t rows) {
    menu_cursor += step;
    if (menu_cursor < 0) menu_cursor = rows - 1;
    if (menu_cursor > rows - 1) menu_cursor = 0;
    menu_cursor_moved();
}

void menu_cursor_moved() {
    menu_move_effect();
    input_latch = 1;
    play_sound(SOUND_BEEP1);
}

int start_menu_replay(const char* path) {
    snprintf(replay_path, sizeof replay_path, "%s", path);
    // start_replay refuses a missing or broken file without touching anything.
    return start_replay();
}

void draw_menu_page() {
    switch (menu_page) {
    case STATE_MAIN_MENU: draw_main_menu_page(); break;
    case STATE_START_MENU: draw_start_menu_page(); break;
    case STATE_OPTIONS: draw_options_page(); break;
    case STATE_CONTROLS: draw_controls_page(); break;
    case STATE_CREDITS: draw_credits_page(); break;
    case STATE_HOW_TO_PLAY: draw_how_to_play_page(); break;
    case STATE_NAME_ENTRY: draw_name_entry_page(); break;
    case STATE_HIGH_SCORES: draw_high_scores_page(); break;
    default: break;
    }
}

void update_main_menu(const FrameInput& in) {
    if (attract_countdown()) return;
    if (in.confirm && !input_latch) {
        main_menu_confirm();
        if (replay_started_this_frame) return;
    }
    if (in.left && !input_latch) {
        if (menu_cursor == SLOT_ROW && replay_slot > 0) {
            replay_slot--;
            input_latch = 1;
            idle_frames = IDLE_FRAMES;
        }
    } else if (in.right && !input_latch) {
        if (menu_cursor == SLOT_ROW && replay_slot <= 8) {
            replay_slot++;
            input_latch = 1;
            idle_frames = IDLE_FRAMES;
        }
    }
    if (in.up && !input_latch) {
        menu_move_cursor(-1, MAIN_MENU_ROW_COUNT);
        idle_frames = IDLE_FRAMES;
    } else if (in.down && !input_latch) {
        menu_move_cursor(1, MAIN_MENU_ROW_COUNT);
        idle_frames = IDLE_FRAMES;
    } else if (in.pause_pressed && !input_latch) {
        menu_pause_effect();
        input_latch = 1;
        play_sound(SOUND_BEEP1);
        idle_frames = IDLE_FRAMES;
    }
    if (!in.up && !in.down && !in.confirm && !in.left && !in.right && !in.pause_pressed) input_latch = 0;
}

void update_start_menu(const FrameInput& in) {
    if (attract_countdown()) return;
    if (in.confirm && !input_latch) {
        int32_t chosen = menu_cursor;
        switch (chosen) {
        case 0: start_classic(); break;
        case 1: start_arcade(); break;
        case 2: start_adrenaline(); break;
        case DAILY_ROW: start_daily(); break;
        case 4: menu_entry(STATE_MAIN_MENU); break;
        default: break;
        }
        idle_frames = IDLE_FRAMES;
        // NOTE: once a game has started nothing more of this menu may act: a
        // cursor burst now would draw from the freshly seeded game generator
        // and make the recording differ from its replay.
        if (chosen >= 0 && chosen <= DAILY_ROW) return;
    }
    if (in.up && !input_latch) {
        menu_move_cursor(-1, START_MENU_ROW_COUNT);
        idle_frames = IDLE_FRAMES;
    } else if (in.down && !input_latch) {
        menu_move_cursor(1, START_MENU_ROW_COUNT);
        idle_frames = IDLE_FRAMES;
    } else if (in.right && !ghost_switch_held && menu_cursor == DAILY_ROW && daily_ghosts_to_race()) {
        record.ghosts_off = record.ghosts_off == 1 ? 0 : 1;
        play_sound(SOUND_BEEP1);
        idle_frames = IDLE_FRAMES;
    } else if (in.left && !input_latch && !record_default_tuning()) {
        record_set_default_tuning();
        play_sound(SOUND_BEEP1);
        idle_frames = IDLE_FRAMES;
    }
    // Once per press: a held key switches the ghosts once.
    ghost_switch_held = in.right;
    if (!in.up && !in.down && !in.confirm) input_latch = 0;
}
