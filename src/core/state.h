// Where the game is: the state every subsystem reads, the pause flag and the
// request to quit. The state machine that moves them stands at the top.
#pragma once
#include <cstdint>
#include "core/types.h"

extern int32_t game_state;
extern int32_t paused;
extern int32_t quit_requested;

// A game is being flown: the ship is up or its explosion still plays.
inline bool game_in_flight() { return game_state == STATE_PLAYING || game_state == STATE_SHIP_LOST; }
