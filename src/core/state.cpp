// The shared game state flags.
#include "core/state.h"

int32_t game_state = STATE_INTRO;
int32_t paused = 0;
int32_t quit_requested = 0;
