// Text in the game font and the doubling of the play field onto the screen.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>

// Renders are kept and numbers put together from kept digits; the pixels are
// those of a fresh render blitted at (x, y).
void draw_text(SDL_Surface* dst, const char* text, int16_t x, int16_t y, uint8_t r, uint8_t g, uint8_t b);
// Frees every kept render; shutdown calls it before the font is closed.
void release_text_cache();
// Whether numbers in this colour are put together from digit renders: the font
// passed the check that this gives the pixels of whole renders.
bool numbers_from_digits(uint8_t r, uint8_t g, uint8_t b);
// Whether kept texts in this colour reach dst through the game's own blend,
// found to give SDL's pixels for every alpha and channel value, instead of SDL's.
bool own_text_blend(const SDL_Surface* dst, uint8_t r, uint8_t g, uint8_t b);
// Width and height of a text in the game font (0, 0 when it cannot be measured).
void measure_text(const char* text, int* w, int* h);
void blit_doubled(SDL_Surface* dst, SDL_Surface* src, const SDL_Rect* rect);
