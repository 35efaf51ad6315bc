/*
 * Turns a 16-bit surface into tightly packed pixel values and lists the RGB of each possible
 * value, so that a copied pixel can serve directly as an index into the table.
 */
#include "screen_pixels.h"

#include <cstring>

std::vector<Rgb> colour_table(const SDL_PixelFormat* format) {
    std::vector<Rgb> table(65536);
    for (uint32_t v = 0; v < 65536; v++) {
        Uint8 r, g, b;
        SDL_GetRGB(v, format, &r, &g, &b);
        table[v] = Rgb{r, g, b};
    }
    return table;
}

void copy_pixels(SDL_Surface* surface, std::vector<uint16_t>& out) {
    out.resize((size_t)surface->w * surface->h);
    const bool lock = SDL_MUSTLOCK(surface);
    if (lock) SDL_LockSurface(surface);
    // The pitch is in bytes and may exceed w * 2, so rows are copied one at a time.
    for (int y = 0; y < surface->h; y++)
        memcpy(&out[(size_t)y * surface->w], (const uint8_t*)surface->pixels + (size_t)y * surface->pitch,
               (size_t)surface->w * 2);
    if (lock) SDL_UnlockSurface(surface);
}
