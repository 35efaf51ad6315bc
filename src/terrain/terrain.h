// The two landscape pages: generation, scrolling and stage progress, the lookup
// that collisions and erosion share, and the drawing of the play field's layers.
#pragma once
#include <cstdint>
#include "core/types.h"
#include "levels/levels.h"

const int PAGE_WIDTH = 160;
const int PAGE_HEIGHT = 240;
const int WINDOW_HEIGHT = 120;
const int BOX_FACTOR_DENSE = 10;
const int BOX_FACTOR_SPARSE = 4;
const int LAUNCH_BAND_FIRST = 190;
const int LAUNCH_BAND_LAST = 238;
const int STAGE_LINE = 180;
const int COUNTDOWN_BONUS = 60;
const int COUNTDOWN_MAX = 99;

struct TerrainPage {
    uint16_t pixels[PAGE_HEIGHT][PAGE_WIDTH];
};

extern TerrainPage terrain_pages[2];
extern TerrainPage* current_page;
extern TerrainPage* next_page;
extern int32_t page_number;
extern uint16_t scroll_y;
extern int32_t scroll_pending;
extern int32_t stage_bonus_given;

// Boxes per pass per page number for a game variant; 0 for a value that is no
// variant, whose pages are never generated.
int terrain_box_factor(int32_t mode);

// NOTE: takes exactly 8 * factor * number game_random draws, in an order replays depend on.
void generate_terrain_page(int32_t number, TerrainPage* page, int factor);
void draw_terrain_box(TerrainPage* page, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t fill, uint16_t edge);
void clear_launch_band(TerrainPage* page);
// Rebuild both pages from a page number and enter STATE_PLAYING.
void reset_terrain(int32_t first_number);

// One frame of scrolling: the climbed line, the stage bonus, the page swap and the window.
void scroll_terrain();

// The page pixel shown at a play-field position; positions outside 160x120 are
// clamped to the nearest edge of the field. Inline: every particle asks, every frame.
inline uint16_t& terrain_pixel_at(int32_t px, int32_t py) {
    if (px < 0) px = 0;
    if (px > PAGE_WIDTH - 1) px = PAGE_WIDTH - 1;
    if (py < 0) py = 0;
    if (py > WINDOW_HEIGHT - 1) py = WINDOW_HEIGHT - 1;
    // scroll_y never exceeds 239 in play; the remainder keeps a stray value inside the pages,
    // the same way the window takes it.
    const int32_t r = py + WINDOW_HEIGHT - (int32_t)(scroll_y % PAGE_HEIGHT);
    if (r >= 0) return current_page->pixels[r][px];
    return next_page->pixels[r + PAGE_HEIGHT][px];
}

void compose_terrain_window();
void draw_background();
void draw_terrain();
