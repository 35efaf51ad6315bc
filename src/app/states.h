// The game state machine: the frame function, the drawing dispatch, the pause
// flag and the skeleton of the game update.
#pragma once
#include <cstdint>
#include "app/types.h"

extern int32_t game_state;
extern int32_t menu_page;
extern int32_t menu_cursor;
extern int32_t paused;
extern int32_t intro_frames;
extern int32_t quit_requested;

const int INTRO_FRAMES = 125;

void run_frame();
void set_paused(int32_t on);
void render_state();
void update_game();
// A menu entry: state and page to target, cursor 0, latch set, the entry beep.
void menu_entry(int32_t target);
// Reset the state machine's globals to their values at program start.
void reset_state_globals();
