// Particle bursts thrown from the menu cursor onto the rippling menu backdrop.
#include "particles/particles.h"
#include "random/random.h"
#include "ui/menus.h"

namespace {

const int CURSOR_X = 80;
int32_t cursor_y() { return 55 + 14 * menu_cursor; }

}  // namespace

void menu_move_effect() {
    // NOTE: the palette and the burst draw from the game generator, as the
    // cursor's own trail does; the menus run between games, whose replays
    // reseed the generator at their start.
    int32_t palette = game_random(0, 7);
    burst_ring(PARTICLE_SPARK, palette, 8, CURSOR_X, cursor_y(), 2, 2, 60);
}

void menu_pause_effect() {
    // NOTE: game generator, as above.
    int32_t palette = game_random(0, 7);
    burst_cone(PARTICLE_SPARK, palette, 30, CURSOR_X, cursor_y(), 0, 0, 100);
}
