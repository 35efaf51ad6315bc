// The screen, the off-screen surfaces and the font every drawing module shares,
// and the picture helpers that make surfaces in the screen's format.
#pragma once
#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include <cstdint>

extern SDL_Surface* screen;
extern int32_t screen_width;
extern int32_t screen_height;
extern TTF_Font* game_font;
extern SDL_Surface* play_surface;
extern SDL_Surface* terrain_surface;
extern SDL_Surface* panel_surface;
extern SDL_Surface* bottom_bar_image;
// Whether the drawing loops use the processor's 256-bit vectors (AVX2); set
// from the processor at start. Tests turn it off to hold the other loops to
// the same results.
extern bool draw_with_avx2;

// A media file as an SDL stream that closes it: a regular file only, opened
// without waiting (a FIFO in its place is passed over, with a line on stderr).
SDL_RWops* open_media_stream(const char* path);
// Load a BMP and convert it to the display format; nullptr when it fails.
SDL_Surface* load_display_bmp(const char* path);
// An empty surface with the screen's depth and masks, rows exactly width pixels apart.
SDL_Surface* create_screen_like_surface(int width, int height, Uint32 flags);
