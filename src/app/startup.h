// Start-up, the 25 ms main loop and shutdown, with the globals they create.
#pragma once
#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include <cstdint>

const Uint32 VIDEO_FLAGS_FULLSCREEN = SDL_HWSURFACE | SDL_DOUBLEBUF | SDL_FULLSCREEN;
const Uint32 VIDEO_FLAGS_WINDOWED = SDL_HWSURFACE | SDL_DOUBLEBUF;
extern const char* const FONT_PATH;

extern SDL_Surface* screen;
extern int32_t screen_width;
extern int32_t screen_height;
extern TTF_Font* game_font;
extern SDL_Joystick* joystick;
extern SDL_Surface* play_surface;
extern SDL_Surface* terrain_surface;
extern SDL_Surface* panel_surface;
extern SDL_Surface* bottom_bar_image;
extern int32_t frame_ms;
extern uint32_t last_frame_tick;

// Runs every start-up step; returns 0 when the game can run, or a non-zero exit
// code when the video mode or the font could not be had (already reported).
int startup(Uint32 video_flags);
void main_loop();
void shutdown();
// The whole program: start-up, loop, shutdown.
int game_main(Uint32 video_flags);

// Load a BMP and convert it to the display format; nullptr when it fails.
SDL_Surface* load_display_bmp(const char* path);
// An empty surface with the screen's depth and masks, rows exactly width pixels apart.
SDL_Surface* create_screen_like_surface(int width, int height, Uint32 flags);
