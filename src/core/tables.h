// Trigonometric and refraction tables built once at start-up.
#pragma once
#include <cstdint>
#include "core/types.h"

extern Fixed16 cos_table[1024];  // 1024 steps per turn; index 768 points up
extern Fixed16 sin_table[1024];
extern Fixed16 cos_deg_table[360];
extern Fixed16 sin_deg_table[360];
extern uint8_t refraction_table[511];  // refraction_offset(-256) is entry 0

const int REFRACTION_MIN = -256;
const int REFRACTION_MAX = 254;

void build_trig_tables();
void build_refraction_table();

// Displacement for a height difference; differences beyond the table take its
// nearest end, so no slope can read outside it.
inline int refraction_offset(int32_t d) {
    if (d < REFRACTION_MIN) d = REFRACTION_MIN;
    if (d > REFRACTION_MAX) d = REFRACTION_MAX;
    return refraction_table[d - REFRACTION_MIN];
}
