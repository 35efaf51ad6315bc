// The pool of 400 debris chunks thrown up by erosion, moved and drawn in the drawing pass.
#pragma once
#include <cstdint>
#include "particles/particles.h"

const int MAX_DEBRIS = 400;
const int DEBRIS_MIN_SIZE = 2;
const int DEBRIS_MAX_SIZE = 4;

// A chunk keeps the size it was last drawn with in two fields chunks do not
// otherwise use: width in first_colour, height in last_colour.
typedef Particle Debris;

struct DebrisPool {
    Debris nodes[MAX_DEBRIS];
    Debris* active;
    Debris* free;
    int32_t live_count;
};

extern DebrisPool debris_pool;
// Set by the frame function for a frame that ran the pause menu instead of the
// game update: the chunks then stand still and are drawn as they were.
extern int32_t debris_frozen;

void reset_debris();
// x, y: play-field position (not halved); returns 0 when the pool is full.
int spawn_debris(int32_t period, Fixed16 x, Fixed16 y, Fixed16 vx, Fixed16 vy);
// NOTE: draws two sizes from game_random per drawn chunk, in the drawing pass,
// but none while debris_frozen is set.
void update_and_draw_debris();
