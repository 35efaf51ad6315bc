// The background picture as a water surface: disturbances, the wave step and the refraction.
#pragma once
#include <cstdint>

const int RIPPLE_IDLE = 0;
const int RIPPLE_ACTIVE = 1;
const int RIPPLE_SETTLED = -1;
const int RIPPLE_STRENGTH = -100;
const int RIPPLE_WIDTH = 160;
const int RIPPLE_HEIGHT = 120;

struct RippleRegion {
    int16_t x1, y1;
    uint16_t x2, y2;
};

extern int16_t ripple_buffers[2][160 * 120];
extern int16_t* ripple_newest;
extern int16_t* ripple_older;
extern int32_t ripple_state;
extern RippleRegion ripple_region;

// Flat buffers, the whole field as region, and ACTIVE, so the next step restores the picture.
void ripple_reset();
void ripple_disturb(int32_t x, int32_t y, int32_t h);
void ripple_step();
void ripple_refract();

// The new height of one cell from the sum of its four neighbours and its old height.
int16_t ripple_wave(int32_t neighbour_sum, int16_t old_height);
