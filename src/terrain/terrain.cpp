// PLACEHOLDER until the terrain module lands.
#include "terrain/terrain.h"
TerrainPage terrain_pages[2];
TerrainPage* current_page = &terrain_pages[0];
TerrainPage* next_page = &terrain_pages[1];
int32_t page_number = 0;
uint16_t terrain_edge_colour = 0;
uint16_t terrain_fill_colour = 0;
uint16_t scroll_y = 0;
int32_t scroll_pending = 0;
int32_t stage_bonus_given = 0;
void generate_terrain_page(int32_t, TerrainPage*, int) {}
void draw_terrain_box(TerrainPage*, int16_t, int16_t, uint16_t, uint16_t, uint16_t, uint16_t) {}
void clear_launch_band(TerrainPage*) {}
void reset_terrain(int32_t) {}
void scroll_terrain() {}
uint16_t& terrain_pixel_at(int32_t, int32_t) { return terrain_pages[0].pixels[0][0]; }
int ship_hits_terrain() { return 0; }
void compose_terrain_window() {}
void draw_background() {}
void draw_terrain() {}
