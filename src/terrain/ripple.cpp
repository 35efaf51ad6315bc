// PLACEHOLDER until the ripple module lands.
#include "terrain/ripple.h"
// Defines the shared ripple storage: two 160x120 buffers reached through a newest and an older
// pointer, with an idle starting state.
int16_t ripple_buffers[2][160 * 120];
int16_t* ripple_newest = ripple_buffers[0];
int16_t* ripple_older = ripple_buffers[1];
int32_t ripple_state = RIPPLE_IDLE;
RippleRegion ripple_region = {0, 0, 160, 120};
void ripple_reset() {}
void ripple_disturb(int32_t, int32_t, int32_t) {}
void ripple_step() {}
void ripple_refract() {}
