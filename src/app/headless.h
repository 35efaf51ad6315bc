// The game without a window, sound or media: replays played as fast as the
// machine goes, for the replay tool and the score board. Only pixel work is
// left out; every update and every draw from the game generator stays.
#pragma once
#include <cstdint>

// Sets the game up headless: an off-screen screen for the pixel format and
// the few outlines that are drawn, no play field, font, pictures or sound.
// Returns 0, or 1 when the off-screen surface cannot be had.
int headless_startup();
void headless_shutdown();

// Puts every game global a replay could see back to one fixed state (both
// generators included), so that a replay plays the same whatever ran before.
void reset_for_replay();

// For a windowed viewer that fast-forwards: while off, frames update and
// draw everything a game needs but leave the play field, the texts and the
// sounds alone. The screen keeps whatever it showed.
void pixel_work_off();
void pixel_work_on();
