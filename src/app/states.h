// The game state machine: the frame function, the drawing dispatch and the
// skeleton of the game update.
#pragma once
#include <cstdint>

#include "core/state.h"

extern int32_t intro_frames;

const int INTRO_FRAMES = 125;

// One frame: show the picture the last frame drew, then advance_frame.
void run_frame();
// One frame without showing anything: the update (or the pause menu) and the drawing.
void advance_frame();
void render_state();
void update_game();
// Reset the state machine's globals to their values at program start.
void reset_state_globals();
