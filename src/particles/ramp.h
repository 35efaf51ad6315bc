// The 48 particle colours: eight palettes of six, mapped to screen pixels at start-up.
#pragma once
#include <cstdint>

enum Palette {
    PALETTE_RED = 0,
    PALETTE_BLUE = 1,
    PALETTE_GREEN = 2,
    PALETTE_WHITE = 3,
    PALETTE_YELLOW = 4,
    PALETTE_PURPLE = 5,
    PALETTE_PINK = 6,
    PALETTE_FIRE = 7,
};

extern uint16_t particle_ramp[48];

void build_particle_ramp();
