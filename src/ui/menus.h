// The menu screens, the pause menu, name entry and the backdrop effects.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>
#include "core/controls.h"
#include "core/state.h"

const int IDLE_FRAMES = 1000;
const int MENU_TITLE_Y = 20;
const int MENU_TEXT_X = 100;
const int MENU_TOP_Y = 48;
const int MENU_ROW_STEP = 14;
const int MENU_VALUE_X = 245;
const int MENU_ROW_CHARS = 30;
const int MAIN_MENU_ROW_COUNT = 8;
const int START_MENU_ROW_COUNT = 5;
const int OPTIONS_ROW_COUNT = 6;
const int CREDITS_ROW_COUNT = 7;
const int HOW_TO_PLAY_ROW_COUNT = 10;
// High score page: rows 0..4 are the places, 5 the blank line, 6 "Back".
const int HIGH_SCORE_BACK_ROW = 6;
const int SCORE_PAGE_COUNT = 6;
// Room for a high score page title, such as "Adrenaline Hard High Scores".
const int HIGH_SCORE_TITLE_BYTES = 40;
// The controls page lists every control with its key and game pad buttons.
const int CONTROLS_ROW_COUNT = 12;
const int CONTROLS_ACTION_X = 20;
const int CONTROLS_KEY_X = 150;
const int CONTROLS_PAD_X = 230;

extern const char MAIN_MENU_ROWS[MAIN_MENU_ROW_COUNT][MENU_ROW_CHARS];
extern const char START_MENU_ROWS[START_MENU_ROW_COUNT][MENU_ROW_CHARS];
extern const char OPTIONS_ROWS[OPTIONS_ROW_COUNT][MENU_ROW_CHARS];
extern const char CREDITS_ROWS[CREDITS_ROW_COUNT][MENU_ROW_CHARS];
extern const char HOW_TO_PLAY_ROWS[HOW_TO_PLAY_ROW_COUNT][MENU_ROW_CHARS];
// One line of the controls page: what the control does, its key, its pad buttons.
struct ControlsRow {
    const char* action;
    const char* key;
    const char* pad;
};
extern const ControlsRow CONTROLS_ROWS[CONTROLS_ROW_COUNT];
// The program's notice and version under the main menu.
extern const char* const MENU_FOOTER;

// The page the menu drawing shows (a GameState value) and the selected row of
// that page or of the pause menu.
extern int32_t menu_page;
extern int32_t menu_cursor;

// A menu entry: state and page to target, cursor 0, latch set, the entry beep.
void menu_entry(int32_t target);
// paused becomes 1 for 1 and 0 for anything else; the cursor goes to row 0.
void set_paused(int32_t on);

extern int32_t replay_slot;
extern int32_t idle_frames;
extern int32_t key_cursor;
extern int32_t name_length;
extern SDL_Surface* key_back_image;
extern SDL_Surface* key_ok_image;

void draw_menu_page();
// The pages other than the main and start menus.
void draw_options_page();
void draw_credits_page();
void draw_how_to_play_page();
void draw_controls_page();
void draw_high_scores_page();
// Writes the title of a high score table ("Classic Easy High Scores", ...);
// an unknown page gives "High Scores" alone.
char* high_score_title(char* buffer, int size, int32_t page);
// The value shown beside an options row at MENU_VALUE_X ("" for rows without one).
void options_row_value(int row, char* buffer, int size);
// Page helpers shared by every page: black texts on the screen.
void draw_menu_title(const char* title);  // centred at MENU_TITLE_Y
void draw_menu_text(const char* text, int x, int y);
void draw_menu_rows(const char (*rows)[MENU_ROW_CHARS], int count);
// The turning star beside the selected row; with_trail adds its flickering particle.
void draw_menu_cursor(bool with_trail);
// What every cursor move does once menu_cursor has its new row: the burst, the latch, the beep.
void menu_cursor_moved();
// A cursor move by step that wraps within rows 0..rows-1.
void menu_move_cursor(int32_t step, int32_t rows);
// Plays the replay at path if it is playable: 1 when it started (the update ends),
// 0 when nothing happened (no sound, latch untouched).
int start_menu_replay(const char* path);
void update_main_menu(const FrameInput& in);
void update_start_menu(const FrameInput& in);
void update_options(const FrameInput& in);
void update_credits(const FrameInput& in);
void update_how_to_play(const FrameInput& in);
void update_high_scores(const FrameInput& in);
void update_controls_page(const FrameInput& in);

void update_pause_menu();
void draw_pause_menu();

// One key of the on-screen keyboard: its character (low byte) and its cell's
// top-left corner relative to the keyboard's origin.
struct KeyboardKey {
    int32_t character;
    int32_t x;
    int32_t y;
};
const int KEY_COUNT = 30;
const int KEY_DELETE = 28;
const int KEY_OK = 29;
const int KEYBOARD_X = 80;
const int KEYBOARD_Y = 160;
const int NAME_MAX_LETTERS = 8;
extern const KeyboardKey KEY_TABLE[KEY_COUNT];

void load_key_images();
void draw_keyboard();
// Page 15 of draw_menu_page: title, the name, the keyboard and the key highlight.
void draw_name_entry_page();
void update_name_entry(const FrameInput& in);

void menu_move_effect();
void menu_pause_effect();
