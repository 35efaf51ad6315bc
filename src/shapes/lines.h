// Clipped line drawing straight into a 16-bit surface's pixels.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>
#include "shapes/shape.h"

const int OUTCODE_W = 1;
const int OUTCODE_E = 2;
const int OUTCODE_S = 4;
const int OUTCODE_N = 8;

// pixels: the first pixel of the target; pitch: its row stride in pixels.
void draw_polyline(SDL_Surface* surface, const ScreenPoint* points, int n, uint16_t colour);
int draw_clipped_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour, uint16_t* pixels, int pitch);
int clip_line(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
int draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour, uint16_t* pixels, int pitch);
