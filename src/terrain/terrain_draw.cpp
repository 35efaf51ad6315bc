// The play field's lower layers: the visible window of the landscape, the
// background picture and the keyed landscape blit.
#include <SDL/SDL.h>

#include <cstring>

#include "app/startup.h"
#include "levels/levels.h"
#include "terrain/ripple.h"
#include "terrain/terrain.h"

namespace {

// Copies page rows first..first+count-1 to window rows from `to` on, one row at a time
// so that any surface pitch is honoured.
void copy_rows(const TerrainPage* page, int first, int count, int to) {
    uint8_t* dst = (uint8_t*)terrain_surface->pixels + (size_t)to * terrain_surface->pitch;
    for (int i = 0; i < count; i++) {
        memcpy(dst, page->pixels[first + i], sizeof(uint16_t) * PAGE_WIDTH);
        dst += terrain_surface->pitch;
    }
}

}  // namespace

void compose_terrain_window() {
    if (!terrain_surface || terrain_surface->w < PAGE_WIDTH || terrain_surface->h < WINDOW_HEIGHT) return;
    const int s = scroll_y % PAGE_HEIGHT;
    if (SDL_LockSurface(terrain_surface) != 0) return;
    if (s < WINDOW_HEIGHT) {
        copy_rows(current_page, WINDOW_HEIGHT - s, WINDOW_HEIGHT, 0);
    } else {
        copy_rows(next_page, PAGE_HEIGHT + WINDOW_HEIGHT - s, s - WINDOW_HEIGHT, 0);
        copy_rows(current_page, 0, PAGE_HEIGHT - s, s - WINDOW_HEIGHT);
    }
    SDL_UnlockSurface(terrain_surface);
}

void draw_background() {
    ripple_refract();
    if (!background_shown || !play_surface) return;
    SDL_Rect from = {0, 0, PAGE_WIDTH, WINDOW_HEIGHT};
    SDL_Rect to = {0, 0, 0, 0};
    SDL_BlitSurface(background_shown, &from, play_surface, &to);
}

void draw_terrain() {
    if (!terrain_surface || !play_surface) return;
    SDL_SetColorKey(terrain_surface, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0);
    SDL_Rect from = {0, 0, PAGE_WIDTH, WINDOW_HEIGHT};
    SDL_Rect to = {0, 0, 0, 0};
    SDL_BlitSurface(terrain_surface, &from, play_surface, &to);
}
