// PLACEHOLDER until the colour ramp lands.
#include "particles/ramp.h"
uint16_t particle_ramp[48];
void build_particle_ramp() {}
