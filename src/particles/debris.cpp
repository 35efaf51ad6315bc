// Debris: the chunks thrown up by erosion, in their own fixed pool, moved and
// drawn by the drawing of the play field.
#include "particles/debris.h"

#include <SDL/SDL.h>

#include "core/video.h"
#include "random/random.h"

DebrisPool debris_pool;
int32_t debris_frozen = 0;

void reset_debris() {
    node_pool_reset(debris_pool.nodes, MAX_DEBRIS, debris_pool.active, debris_pool.free);
    debris_pool.live_count = 0;
}

int spawn_debris(int32_t period, Fixed16 x, Fixed16 y, Fixed16 vx, Fixed16 vy) {
    if (debris_pool.live_count >= MAX_DEBRIS) return 0;
    Debris* d = node_pool_take(debris_pool.active, debris_pool.free);
    if (!d) return 0;
    debris_pool.live_count++;
    d->x = x;
    d->y = y;
    d->vx = vx;
    d->vy = vy;
    d->age = 1;
    d->period = period;
    d->first_colour = DEBRIS_MIN_SIZE;
    d->last_colour = DEBRIS_MIN_SIZE;
    return 1;
}

void update_and_draw_debris() {
    const Uint32 colour = play_surface ? SDL_MapRGB(play_surface->format, 255, 153, 51) : 0;
    Debris* d = debris_pool.active;
    while (d) {
        // NOTE: determinism. A paused game records no frames, so a frame without
        // a game update may neither move nor age the chunks nor draw their sizes
        // from the game generator: its replay, which never pauses, would resume
        // with other debris and another sequence of draws.
        if (!debris_frozen) {
            move_in_field(d);
            d->age++;
            if (d->age >= d->period) {
                d = node_pool_give_back(debris_pool.active, debris_pool.free, d);
                debris_pool.live_count--;
                continue;
            }
            // NOTE: width then height from the game generator, in the drawing pass.
            d->first_colour = game_random(DEBRIS_MIN_SIZE, DEBRIS_MAX_SIZE);
            d->last_colour = game_random(DEBRIS_MIN_SIZE, DEBRIS_MAX_SIZE);
        }
        if (play_surface) {
            SDL_Rect chunk = {(Sint16)(d->x >> 16), (Sint16)(d->y >> 16), (Uint16)d->first_colour,
                              (Uint16)d->last_colour};
            SDL_FillRect(play_surface, &chunk, colour);  // clipped to the surface
        }
        d = d->next;
    }
}
