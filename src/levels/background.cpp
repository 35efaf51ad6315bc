// Background pictures for the title, the menus and each game, and the style's colours.
#include <algorithm>
#include <cstring>

#include "core/record.h"
#include "core/video.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "random/random.h"

uint16_t terrain_edge_colour = 0;
uint16_t terrain_fill_colour = 0;
int32_t background_style = BACKGROUND_TITLE;
int32_t forced_level_style = -1;
SDL_Surface* background_source = nullptr;
SDL_Surface* background_shown = nullptr;

namespace {

// The look a game gets when no style file is usable: the menu picture, grey
// rock and a white ship.
void use_builtin_style() {
    LevelStyle& s = level_style;
    strcpy(s.background_name, "back0.bmp");
    s.edge_colours.assign(1, (uint16_t)SDL_MapRGB(screen->format, 160, 160, 160));
    s.fill_colours.assign(1, (uint16_t)SDL_MapRGB(screen->format, 96, 96, 96));
    s.ship_colours.assign(1, (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255));
    s.colour_pair_count = 1;
    s.ship_colour_count = 1;
}

// The index of the k-th style path in name order: the folder lists them in
// whatever order its file system keeps.
int32_t style_in_name_order(int32_t k) {
    int32_t order[MAX_LEVEL_STYLES];
    for (int32_t i = 0; i < level_style_count; i++) order[i] = i;
    std::sort(order, order + level_style_count,
              [](int32_t a, int32_t b) { return strcmp(level_style_paths[a], level_style_paths[b]) < 0; });
    return order[k];
}

}  // namespace

SDL_Surface* load_background_picture(const char* path) {
    SDL_Surface* picture = load_display_bmp(path);
    if (!picture) return nullptr;
    if (picture->w == BACKGROUND_WIDTH && picture->h == BACKGROUND_HEIGHT &&
        picture->pitch == BACKGROUND_WIDTH * 2 && picture->format->BitsPerPixel == 16)
        return picture;
    // Every reader takes rows as 160 pixels: cut or pad other sizes to 160x120.
    SDL_Surface* fitted = create_screen_like_surface(BACKGROUND_WIDTH, BACKGROUND_HEIGHT, SDL_SWSURFACE);
    if (fitted) {
        SDL_FillRect(fitted, nullptr, 0);
        SDL_BlitSurface(picture, nullptr, fitted, nullptr);
    }
    SDL_FreeSurface(picture);
    return fitted;
}

void release_backgrounds() {
    if (background_source) SDL_FreeSurface(background_source);
    if (background_shown) SDL_FreeSurface(background_shown);
    background_source = nullptr;
    background_shown = nullptr;
}

void choose_background(int32_t style) {
    char path[300];
    if (style == BACKGROUND_TITLE) {
        strcpy(path, "Images/Title.bmp");
    } else if (style == BACKGROUND_MENU) {
        strcpy(path, "Images/back0.bmp");
    } else {
        if (level_style_count > 0) {
            int32_t n = misc_random(0, level_style_count - 1);
            if (forced_level_style >= 0) n = style_in_name_order(forced_level_style % level_style_count);
            forced_level_style = -1;
            load_level_style(level_style_paths[n]);
        } else {
            use_builtin_style();
        }
        snprintf(path, sizeof path, "Images/%s", level_style.background_name);
    }
    release_backgrounds();
    background_source = load_background_picture(path);
    background_shown = load_background_picture(path);
    background_style = style;
    ripple_newest = ripple_buffers[0];
    ripple_older = ripple_buffers[1];
    ripple_reset();
}

void choose_style_colours() {
    LevelStyle& s = level_style;
    // A style without pairs or ship colours gets the built-in ones for what it lacks.
    if (s.colour_pair_count <= 0 || s.ship_colour_count <= 0) {
        LevelStyle keep = s;
        use_builtin_style();
        if (keep.colour_pair_count > 0) {
            s.edge_colours = keep.edge_colours;
            s.fill_colours = keep.fill_colours;
            s.colour_pair_count = keep.colour_pair_count;
        }
        if (keep.ship_colour_count > 0) {
            s.ship_colours = keep.ship_colours;
            s.ship_colour_count = keep.ship_colour_count;
        }
        strcpy(s.background_name, keep.background_name);
    }
    int32_t i = misc_random(0, s.colour_pair_count - 1);
    record.flame_colours = (int16_t)misc_random(0, 7);
    int32_t j = misc_random(0, s.ship_colour_count - 1);
    record.ship_colour = s.ship_colours[j];
    terrain_edge_colour = s.edge_colours[i];
    terrain_fill_colour = s.fill_colours[i];
}
