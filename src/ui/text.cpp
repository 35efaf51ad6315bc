// draw_text renders, blits and frees every time; blit_doubled enlarges the play field.
#include "ui/text.h"

#include <SDL/SDL_ttf.h>

#include <cstring>

#include "app/startup.h"

void draw_text(SDL_Surface* dst, const char* text, int16_t x, int16_t y, uint8_t r, uint8_t g, uint8_t b) {
    // Empty text is a normal case, such as the description of the start menu's "Back" row, and
    // draws nothing.
    if (!game_font || !dst || !text || !*text) return;
    SDL_Color colour = {r, g, b, 0};
    SDL_Surface* rendered = TTF_RenderText_Blended(game_font, text, colour);
    if (!rendered) return;
    SDL_Rect at = {x, y, 0, 0};
    SDL_BlitSurface(rendered, nullptr, dst, &at);
    SDL_FreeSurface(rendered);
}

// Both results are always written: without a font, text or a successful measurement they are 0, so
// callers can centre with them unchecked.
void measure_text(const char* text, int* w, int* h) {
    *w = 0;
    *h = 0;
    if (!game_font || !text) return;
    if (TTF_SizeText(game_font, text, w, h) != 0) {
        *w = 0;
        *h = 0;
    }
}

// Only the size of rect is used; copying starts at the top left of both surfaces. Both must hold
// 16-bit pixels.
void blit_doubled(SDL_Surface* dst, SDL_Surface* src, const SDL_Rect* rect) {
    int w = rect->w;
    int h = rect->h;
    // Never copy beyond either surface, whatever the caller passes.
    if (w > src->w) w = src->w;
    if (h > src->h) h = src->h;
    // The target needs twice the size: a 320 wide dst limits w to 160.
    if (2 * w > dst->w) w = dst->w / 2;
    if (2 * h > dst->h) h = dst->h / 2;
    if (w <= 0 || h <= 0) return;
    SDL_LockSurface(dst);
    SDL_LockSurface(src);
    const uint8_t* src_row = (const uint8_t*)src->pixels;
    uint8_t* dst_row = (uint8_t*)dst->pixels;
    for (int j = 0; j < h; j++) {
        const uint16_t* s = (const uint16_t*)src_row;
        uint16_t* d = (uint16_t*)dst_row;
        for (int i = 0; i < w; i++) {
            uint16_t p = s[i];
            d[2 * i] = p;
            d[2 * i + 1] = p;
        }
        // The widened row is 2 * w pixels of two bytes, hence w * 4; copying it below doubles the
        // height.
        memcpy(dst_row + dst->pitch, dst_row, (size_t)w * 4);
        src_row += src->pitch;
        dst_row += 2 * dst->pitch;
    }
    SDL_UnlockSurface(dst);
    SDL_UnlockSurface(src);
}
