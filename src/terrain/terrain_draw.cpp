// The play field's lower layers: the visible window of the landscape, the
// background picture and the keyed landscape blit.
#include <SDL/SDL.h>

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/video.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "terrain/terrain.h"

namespace {

const size_t ROW_BYTES = sizeof(uint16_t) * PAGE_WIDTH;

#if defined(__x86_64__)
// One row of the play field copied in 256-bit vectors. Besides being quick,
// they leave the processor's upper register halves clean: after the library's
// memcpy of a few hundred bytes they are not, and this processor then runs the
// older 128-bit vector code that follows (ours and SDL's) several times slower.
__attribute__((target("avx2"))) void copy_row_avx2(void* dst, const void* src) {
    static_assert(ROW_BYTES % 32 == 0, "rows are whole vectors");
    for (size_t i = 0; i < ROW_BYTES; i += 32)
        _mm256_storeu_si256((__m256i*)((uint8_t*)dst + i), _mm256_loadu_si256((const __m256i*)((const uint8_t*)src + i)));
}
#endif

void copy_row(void* dst, const void* src) {
#if defined(__x86_64__)
    if (draw_with_avx2) {
        copy_row_avx2(dst, src);
        return;
    }
#endif
    memcpy(dst, src, ROW_BYTES);
}

// Copies page rows first..first+count-1 to window rows from `to` on, one row at a time
// so that any surface pitch is honoured.
void copy_rows(const TerrainPage* page, int first, int count, int to) {
    uint8_t* dst = (uint8_t*)terrain_surface->pixels + (size_t)to * terrain_surface->pitch;
    for (int i = 0; i < count; i++) {
        copy_row(dst, page->pixels[first + i]);
        dst += terrain_surface->pitch;
    }
}

}  // namespace

void compose_terrain_window() {
    if (!terrain_surface || terrain_surface->w < PAGE_WIDTH || terrain_surface->h < WINDOW_HEIGHT) return;
    const int s = scroll_y % PAGE_HEIGHT;
    if (SDL_LockSurface(terrain_surface) != 0) return;
    if (s < WINDOW_HEIGHT) {
        copy_rows(current_page, WINDOW_HEIGHT - s, WINDOW_HEIGHT, 0);
    } else {
        copy_rows(next_page, PAGE_HEIGHT + WINDOW_HEIGHT - s, s - WINDOW_HEIGHT, 0);
        copy_rows(current_page, 0, PAGE_HEIGHT - s, s - WINDOW_HEIGHT);
    }
    SDL_UnlockSurface(terrain_surface);
}

namespace {

bool same_format(const SDL_PixelFormat* a, const SDL_PixelFormat* b) {
    return a->BytesPerPixel == b->BytesPerPixel && a->Rmask == b->Rmask && a->Gmask == b->Gmask &&
           a->Bmask == b->Bmask && a->Amask == b->Amask;
}

// True when SDL's blit of the window would be a plain copy: one 16-bit format,
// no key or alpha on the source, nothing clipped away.
bool plain_copy_fits(const SDL_Surface* src, const SDL_Surface* dst) {
    return src->format->BytesPerPixel == 2 && same_format(src->format, dst->format) && !src->format->palette &&
           !(src->flags & (SDL_SRCCOLORKEY | SDL_SRCALPHA)) && src->w >= PAGE_WIDTH && src->h >= WINDOW_HEIGHT &&
           dst->w >= PAGE_WIDTH && dst->h >= WINDOW_HEIGHT && dst->clip_rect.x == 0 && dst->clip_rect.y == 0 &&
           dst->clip_rect.w >= PAGE_WIDTH && dst->clip_rect.h >= WINDOW_HEIGHT;
}

}  // namespace

void draw_background() {
    ripple_refract();
    if (!background_shown || !play_surface) return;
    // Row by row: SDL's copy blit spends longer starting each row than copying it.
    if (plain_copy_fits(background_shown, play_surface) && SDL_LockSurface(background_shown) == 0) {
        if (SDL_LockSurface(play_surface) == 0) {
            for (int y = 0; y < WINDOW_HEIGHT; y++)
                copy_row((uint8_t*)play_surface->pixels + (size_t)y * play_surface->pitch,
                         (const uint8_t*)background_shown->pixels + (size_t)y * background_shown->pitch);
            SDL_UnlockSurface(play_surface);
            SDL_UnlockSurface(background_shown);
            return;
        }
        SDL_UnlockSurface(background_shown);
    }
    SDL_Rect from = {0, 0, PAGE_WIDTH, WINDOW_HEIGHT};
    SDL_Rect to = {0, 0, 0, 0};
    SDL_BlitSurface(background_shown, &from, play_surface, &to);
}

namespace {

// True when the keyed copy below does exactly what SDL's colour-keyed blit of
// the window would: the same 16-bit format without alpha (so the key compares
// whole pixels) and nothing clipped away.
bool plain_keyed_copy_fits(const SDL_Surface* src, const SDL_Surface* dst) {
    const SDL_PixelFormat* a = src->format;
    const SDL_PixelFormat* b = dst->format;
    return a->BytesPerPixel == 2 && b->BytesPerPixel == 2 && a->Amask == 0 && b->Amask == 0 &&
           a->Rmask == b->Rmask && a->Gmask == b->Gmask && a->Bmask == b->Bmask && src->w >= PAGE_WIDTH &&
           src->h >= WINDOW_HEIGHT && dst->w >= PAGE_WIDTH && dst->h >= WINDOW_HEIGHT && dst->clip_rect.x == 0 &&
           dst->clip_rect.y == 0 && dst->clip_rect.w >= PAGE_WIDTH && dst->clip_rect.h >= WINDOW_HEIGHT;
}

// Rock over the field, space (0) letting the field show. Without a branch per
// pixel: rock and space alternate unpredictably, and the loop vectorises (the
// two surfaces never share pixels).
void keyed_row(const uint16_t* __restrict s, uint16_t* __restrict d) {
    for (int x = 0; x < PAGE_WIDTH; x++) d[x] = s[x] ? s[x] : d[x];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void keyed_row_avx2(const uint16_t* s, uint16_t* d) {
    static_assert(PAGE_WIDTH % 16 == 0, "rows are whole vectors");
    for (int x = 0; x < PAGE_WIDTH; x += 16) {
        const __m256i rock = _mm256_loadu_si256((const __m256i*)(s + x));
        const __m256i field = _mm256_loadu_si256((const __m256i*)(d + x));
        const __m256i space = _mm256_cmpeq_epi16(rock, _mm256_setzero_si256());
        _mm256_storeu_si256((__m256i*)(d + x), _mm256_blendv_epi8(rock, field, space));
    }
}
#endif

void keyed_copy(const SDL_Surface* src, SDL_Surface* dst) {
    for (int y = 0; y < WINDOW_HEIGHT; y++) {
        const uint16_t* s = (const uint16_t*)((const uint8_t*)src->pixels + (size_t)y * src->pitch);
        uint16_t* d = (uint16_t*)((uint8_t*)dst->pixels + (size_t)y * dst->pitch);
#if defined(__x86_64__)
        if (draw_with_avx2) {
            keyed_row_avx2(s, d);
            continue;
        }
#endif
        keyed_row(s, d);
    }
}

}  // namespace

void draw_terrain() {
    if (!terrain_surface || !play_surface) return;
    // No RLE: SDL would re-encode the window, allocating, on every rebuilt frame.
    // Set only when missing: setting it drops SDL's blit mapping every time.
    if (!(terrain_surface->flags & SDL_SRCCOLORKEY) || terrain_surface->format->colorkey != 0 ||
        (terrain_surface->flags & SDL_RLEACCEL))
        SDL_SetColorKey(terrain_surface, SDL_SRCCOLORKEY, 0);
    if (plain_keyed_copy_fits(terrain_surface, play_surface) && SDL_LockSurface(terrain_surface) == 0) {
        if (SDL_LockSurface(play_surface) == 0) {
            keyed_copy(terrain_surface, play_surface);
            SDL_UnlockSurface(play_surface);
            SDL_UnlockSurface(terrain_surface);
            return;
        }
        SDL_UnlockSurface(terrain_surface);
    }
    SDL_Rect from = {0, 0, PAGE_WIDTH, WINDOW_HEIGHT};
    SDL_Rect to = {0, 0, 0, 0};
    SDL_BlitSurface(terrain_surface, &from, play_surface, &to);
}
