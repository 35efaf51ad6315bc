// Text in the game font and the doubling of the play field onto the screen.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>

void draw_text(SDL_Surface* dst, const char* text, int16_t x, int16_t y, uint8_t r, uint8_t g, uint8_t b);
// Width and height of a text in the game font (0, 0 when it cannot be measured).
void measure_text(const char* text, int* w, int* h);
void blit_doubled(SDL_Surface* dst, SDL_Surface* src, const SDL_Rect* rect);
