// The game's 16-bit screen read out for the exporters.
#pragma once
#include <SDL/SDL.h>

#include <cstdint>
#include <vector>

#include "quantize.h"

// The 8-bit RGB of every 16-bit pixel value, as SDL_GetRGB gives it for format.
std::vector<Rgb> colour_table(const SDL_PixelFormat* format);
// The surface's pixels, row after row with no padding (w * h values).
void copy_pixels(SDL_Surface* surface, std::vector<uint16_t>& out);
