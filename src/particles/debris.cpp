// PLACEHOLDER until the debris module lands.
#include "particles/debris.h"
DebrisPool debris_pool;
void reset_debris() {}
int spawn_debris(int32_t, Fixed16, Fixed16, Fixed16, Fixed16) { return 0; }
void update_and_draw_debris() {}
