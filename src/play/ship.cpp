// The ship's state, its outline, its drawing with the red centre cross, and its
// collision with the rock.
#include "play/ship.h"

#include <SDL/SDL.h>

#include "core/record.h"
#include "core/video.h"
#include "particles/ramp.h"
#include "terrain/terrain.h"

ShipState ship;
// Nose toward +x; the nozzle (vertex 3) sits in the middle of the rear notch.
const ShapeVertex ship_outline[9] = {
    {6, 0}, {-6, 6}, {-2, 1}, {-2, 0}, {0, 0}, {-6, 0}, {-2, 0}, {-2, -1}, {-6, -6},
};
ShapeVertex ship_vertices[9];
Shape ship_shape;

namespace {

void reset_ship_shape() {
    ship_shape.visible = 1;
    ship_shape.count = 9;
    ship_shape.x = 0;
    ship_shape.y = 0;
    ship_shape.vertices = ship_vertices;
}

void plot_cross_pixel(int32_t x, int32_t y, uint16_t colour) {
    if (x < 0 || y < 0 || x >= screen->w || y >= screen->h) return;
    SDL_LockSurface(screen);
    ((uint16_t*)((uint8_t*)screen->pixels + (ptrdiff_t)y * screen->pitch))[x] = colour;
    SDL_UnlockSurface(screen);
}

}  // namespace

void init_ship() {
    ship.x = 240 << 16;
    ship.y = 200 << 16;
    ship.angle = 0;
    ship.vx = 0;
    ship.vy = 0;
    ship.width = 16;
    ship.height = 16;
    ship.next_x = ship.x;
    ship.next_y = ship.y;
    for (int i = 0; i < 9; i++) ship_vertices[i] = ship_outline[i];
    reset_ship_shape();
}

void draw_ship() {
    // Always rotate from the upright outline so no drift builds up; the
    // rotated copy stays behind for the next frame's exhaust.
    for (int i = 0; i < 9; i++) ship_vertices[i] = ship_outline[i];
    reset_ship_shape();
    ship_shape.colour = record.ship_colour;
    int32_t cx = fixed_int(ship.x) + ship.width / 2;
    int32_t cy = fixed_int(ship.y) + ship.height / 2;
    shape_translate(&ship_shape, cx, cy);
    shape_rotate(&ship_shape, ship.angle);
    shape_draw(&ship_shape);
    if (!screen) return;
    uint16_t red = particle_ramp[0];
    plot_cross_pixel(cx, cy, red);
    plot_cross_pixel(cx + 1, cy, red);
    plot_cross_pixel(cx, cy + 1, red);
    plot_cross_pixel(cx - 1, cy, red);
    plot_cross_pixel(cx, cy - 1, red);
}

int ship_hits_terrain() {
    const int64_t cx = ((int64_t)fixed_int(ship.x) + ship.width / 2) / 2;
    const int64_t cy = ((int64_t)fixed_int(ship.y) + ship.height / 2) / 2;
    // A ship touching the right edge has its centre on column 160, which is
    // tested as column 159 by the clamp of the lookup.
    const int32_t px = cx < -1 ? -1 : (cx > PAGE_WIDTH ? PAGE_WIDTH : (int32_t)cx);
    const int32_t py = cy < -1 ? -1 : (cy > WINDOW_HEIGHT ? WINDOW_HEIGHT : (int32_t)cy);
    return terrain_pixel_at(px, py) != 0 ? 1 : 0;
}
