// The landscape pages: the box generator, the launch band, the reset and the
// lookup that collisions and erosion share with the visible window.
#include "terrain/terrain.h"

#include <SDL/SDL.h>

#include <cstring>

#include "core/record.h"
#include "core/state.h"
#include "core/video.h"
#include "levels/levels.h"
#include "random/random.h"

TerrainPage terrain_pages[2];
TerrainPage* current_page = &terrain_pages[0];
TerrainPage* next_page = &terrain_pages[1];
int32_t page_number = 0;

namespace {

// Upper bound of a size draw, 2 * number + extra, kept inside the 32-bit range
// the generator takes.
int32_t size_limit(int32_t number, int32_t extra) {
    int64_t hi = 2 * (int64_t)number + extra;
    if (hi > INT32_MAX) hi = INT32_MAX;
    if (hi < 2) hi = 2;  // only for numbers that draw no boxes at all
    return (int32_t)hi;
}

// One pass of boxes. NOTE: the draw order x, y, w, h per box is part of the replay format.
void box_pass(TerrainPage* page, int64_t boxes, int32_t w_hi, int32_t h_hi) {
    for (int64_t b = 0; b < boxes; b++) {
        int32_t x = game_random(0, PAGE_WIDTH);
        int32_t y = game_random(0, PAGE_HEIGHT);
        int32_t w = game_random(2, w_hi);
        int32_t h = game_random(2, h_hi);
        draw_terrain_box(page, (int16_t)x, (int16_t)y, (uint16_t)w, (uint16_t)h, terrain_fill_colour,
                         terrain_edge_colour);
    }
}

}  // namespace

int terrain_box_factor(int32_t mode) {
    if (mode == MODE_CLASSIC || mode == MODE_ARCADE) return BOX_FACTOR_DENSE;
    if (mode == MODE_ADRENALINE) return BOX_FACTOR_SPARSE;
    return 0;
}

void draw_terrain_box(TerrainPage* page, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t fill,
                      uint16_t edge) {
    const int32_t right = (int32_t)x + (int32_t)w - 1;
    const int32_t bottom = (int32_t)y + (int32_t)h - 1;
    // Cut at the page border; nothing wraps to the next row or page.
    const int32_t x0 = x < 0 ? 0 : x;
    const int32_t y0 = y < 0 ? 0 : y;
    const int32_t x1 = right > PAGE_WIDTH - 1 ? PAGE_WIDTH - 1 : right;
    const int32_t y1 = bottom > PAGE_HEIGHT - 1 ? PAGE_HEIGHT - 1 : bottom;
    for (int32_t yy = y0; yy <= y1; yy++) {
        uint16_t* row = page->pixels[yy];
        const bool edge_row = yy == y || yy == bottom;
        for (int32_t xx = x0; xx <= x1; xx++)
            row[xx] = (edge_row || xx == x || xx == right) ? edge : fill;
    }
}

void clear_launch_band(TerrainPage* page) {
    memset(page->pixels[LAUNCH_BAND_FIRST], 0,
           sizeof(uint16_t) * PAGE_WIDTH * (LAUNCH_BAND_LAST - LAUNCH_BAND_FIRST + 1));
}

void generate_terrain_page(int32_t number, TerrainPage* page, int factor) {
    if (background_style > BACKGROUND_MENU) choose_style_colours();
    memset(page->pixels, 0, sizeof page->pixels);
    const int64_t boxes = (int64_t)factor * number;
    if (boxes > 0) {
        box_pass(page, boxes, size_limit(number, 30), size_limit(number, 6));  // wide, flat slabs
        box_pass(page, boxes, size_limit(number, 6), size_limit(number, 30));  // narrow, tall pillars
    }
    for (int x = 0; x < PAGE_WIDTH; x++) {
        page->pixels[0][x] = terrain_edge_colour;
        page->pixels[PAGE_HEIGHT - 1][x] = terrain_edge_colour;
    }
    if (number == 1) clear_launch_band(page);
}

void reset_terrain(int32_t first_number) {
    if (terrain_surface) {
        SDL_Rect all = {0, 0, PAGE_WIDTH, WINDOW_HEIGHT};
        SDL_FillRect(terrain_surface, &all, 0);
    }
    page_number = first_number;
    current_page = &terrain_pages[0];
    next_page = &terrain_pages[1];
    scroll_y = 0;
    const int factor = terrain_box_factor(record.mode);
    if (factor) generate_terrain_page(first_number, current_page, factor);
    page_number = wrap_add(first_number, 1);
    if (factor) generate_terrain_page(page_number, next_page, factor);
    game_state = STATE_PLAYING;
}

