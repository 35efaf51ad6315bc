// Level style files and the choice of background picture and colours.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>
#include <cstdio>
#include <vector>

const int MAX_LEVEL_STYLES = 64;
const int LEVEL_PATH_MAX = 256;
const int BACKGROUND_TITLE = 0;
const int BACKGROUND_MENU = 1;
const int BACKGROUND_WIDTH = 160;
const int BACKGROUND_HEIGHT = 120;

struct LevelStyle {
    char background_name[256];
    int32_t colour_pair_count;
    std::vector<uint16_t> edge_colours;
    std::vector<uint16_t> fill_colours;
    int32_t ship_colour_count;
    std::vector<uint16_t> ship_colours;
};

extern LevelStyle level_style;
extern char level_style_paths[MAX_LEVEL_STYLES][LEVEL_PATH_MAX];
extern int32_t level_style_count;

// The rock colours of the style, chosen for each landscape page.
extern uint16_t terrain_edge_colour;
extern uint16_t terrain_fill_colour;

extern int32_t background_style;
// When 0 or more, the next level background takes the style of that index in
// name order (modulo the styles there are), the same on every machine, and
// this goes back to -1.
extern int32_t forced_level_style;
extern SDL_Surface* background_source;
extern SDL_Surface* background_shown;

void scan_level_styles();
int load_level_style(const char* path);

void choose_background(int32_t style);
void choose_style_colours();
// A background picture cut or padded to exactly 160x120 in the display format.
SDL_Surface* load_background_picture(const char* path);
void release_backgrounds();
