// The game state machine: the frame function, the drawing dispatch and the
// skeleton of the game update.
#pragma once
#include <cstdint>

#include "core/state.h"

extern int32_t intro_frames;

const int INTRO_FRAMES = 125;

void run_frame();
void render_state();
void update_game();
// Reset the state machine's globals to their values at program start.
void reset_state_globals();
