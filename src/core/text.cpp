// draw_text renders, blits and frees every time; blit_doubled enlarges the play field.
#include "core/text.h"

#include <SDL/SDL_ttf.h>

#include <cstring>

#include "core/video.h"

namespace {

const int DOUBLED_ROW_PAIRS = 512;
uint32_t doubled_row[DOUBLED_ROW_PAIRS];

// Each pixel as a pair of itself (the scratch row never overlaps a surface, so the loop vectorises).
void double_pixels(const uint16_t* __restrict s, uint32_t* __restrict pairs, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++) pairs[i + k] = (uint32_t)s[i + k] * 0x10001u;
    for (; i < n; i++) pairs[i] = (uint32_t)s[i] * 0x10001u;
}

}  // namespace

void draw_text(SDL_Surface* dst, const char* text, int16_t x, int16_t y, uint8_t r, uint8_t g, uint8_t b) {
    if (!game_font || !dst || !text || !*text) return;
    SDL_Color colour = {r, g, b, 0};
    SDL_Surface* rendered = TTF_RenderText_Blended(game_font, text, colour);
    if (!rendered) return;
    SDL_Rect at = {x, y, 0, 0};
    SDL_BlitSurface(rendered, nullptr, dst, &at);
    SDL_FreeSurface(rendered);
}

void measure_text(const char* text, int* w, int* h) {
    *w = 0;
    *h = 0;
    if (!game_font || !text) return;
    if (TTF_SizeText(game_font, text, w, h) != 0) {
        *w = 0;
        *h = 0;
    }
}

void blit_doubled(SDL_Surface* dst, SDL_Surface* src, const SDL_Rect* rect) {
    int w = rect->w;
    int h = rect->h;
    // Never copy beyond either surface, whatever the caller passes.
    if (w > src->w) w = src->w;
    if (h > src->h) h = src->h;
    if (2 * w > dst->w) w = dst->w / 2;
    if (2 * h > dst->h) h = dst->h / 2;
    if (w <= 0 || h <= 0) return;
    SDL_LockSurface(dst);
    SDL_LockSurface(src);
    const uint8_t* src_row = (const uint8_t*)src->pixels;
    uint8_t* dst_row = (uint8_t*)dst->pixels;
    for (int j = 0; j < h; j++) {
        const uint16_t* s = (const uint16_t*)src_row;
        // A doubled row is built in a fixed scratch row, then copied to both
        // screen rows; both halves of a pair hold the same pixel, so byte order
        // does not matter.
        for (int first = 0; first < w; first += DOUBLED_ROW_PAIRS) {
            const int n = w - first < DOUBLED_ROW_PAIRS ? w - first : DOUBLED_ROW_PAIRS;
            double_pixels(s + first, doubled_row, n);
            memcpy(dst_row + (size_t)first * 4, doubled_row, (size_t)n * 4);
            memcpy(dst_row + dst->pitch + (size_t)first * 4, doubled_row, (size_t)n * 4);
        }
        src_row += src->pitch;
        dst_row += 2 * dst->pitch;
    }
    SDL_UnlockSurface(dst);
    SDL_UnlockSurface(src);
}
