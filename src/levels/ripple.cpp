// Background ripples: a damped wave over a field of heights, and a refraction
// that redraws the background from its untouched copy by the local slope.
#include "levels/ripple.h"

#include <SDL/SDL.h>

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/tables.h"
#include "levels/levels.h"

int16_t ripple_buffers[2][160 * 120];
int16_t* ripple_newest = ripple_buffers[0];
int16_t* ripple_older = ripple_buffers[1];
int32_t ripple_state = RIPPLE_IDLE;
RippleRegion ripple_region = {0, 0, 160, 120};

namespace {

const int FIELD_CELLS = RIPPLE_WIDTH * RIPPLE_HEIGHT;

// Arithmetic right shift spelled out, so negative sums shift the same on every compiler.
inline int32_t shift_right(int32_t v, unsigned n) { return v < 0 ? ~(~v >> n) : v >> n; }

// Keep the low 16 bits as a signed value.
inline int16_t low16(int32_t v) {
    int32_t u = v & 0xFFFF;
    return (int16_t)(u >= 0x8000 ? u - 0x10000 : u);
}

// The interior of the region (its outermost ring stays untouched), kept inside
// the field whatever the region holds.
struct Span {
    int x_first, x_last, y_first, y_last;
};

Span region_interior() {
    Span s = {ripple_region.x1 + 1, ripple_region.x2 - 2, ripple_region.y1 + 1, ripple_region.y2 - 2};
    if (s.x_first < 1) s.x_first = 1;
    if (s.y_first < 1) s.y_first = 1;
    if (s.x_last > RIPPLE_WIDTH - 2) s.x_last = RIPPLE_WIDTH - 2;
    if (s.y_last > RIPPLE_HEIGHT - 2) s.y_last = RIPPLE_HEIGHT - 2;
    return s;
}

bool usable_picture(const SDL_Surface* s) {
    return s && s->w >= RIPPLE_WIDTH && s->h >= RIPPLE_HEIGHT && s->format->BytesPerPixel == 2;
}

void restore_picture() {
    if (!background_source || !background_shown) return;
    SDL_Rect at = {0, 0, 0, 0};
    SDL_BlitSurface(background_source, nullptr, background_shown, &at);
}

}  // namespace

void ripple_reset() {
    memset(ripple_buffers, 0, sizeof ripple_buffers);
    ripple_region = {0, 0, RIPPLE_WIDTH, RIPPLE_HEIGHT};
    ripple_state = RIPPLE_ACTIVE;
}

void ripple_disturb(int32_t x, int32_t y, int32_t h) {
    if (x <= 0 || y <= 0 || x > RIPPLE_WIDTH - 1 || y > RIPPLE_HEIGHT - 1) return;
    ripple_newest[y * RIPPLE_WIDTH + x] = low16(h);
    int64_t r = std::llabs((int64_t)h) / 10;
    if (r > RIPPLE_WIDTH) r = RIPPLE_WIDTH;
    const int32_t x1 = x - r < 0 ? 0 : (int32_t)(x - r);
    const int32_t y1 = y - r < 0 ? 0 : (int32_t)(y - r);
    const int32_t x2 = x + 2 * r > RIPPLE_WIDTH ? RIPPLE_WIDTH : (int32_t)(x + 2 * r);
    const int32_t y2 = y + 2 * r > RIPPLE_HEIGHT ? RIPPLE_HEIGHT : (int32_t)(y + 2 * r);
    RippleRegion& g = ripple_region;
    if (ripple_state == RIPPLE_IDLE) {
        g = {(int16_t)x1, (int16_t)y1, (uint16_t)x2, (uint16_t)y2};
    } else {
        if (x1 < g.x1) g.x1 = (int16_t)x1;
        if (y1 < g.y1) g.y1 = (int16_t)y1;
        if (x2 > g.x2) g.x2 = (uint16_t)x2;
        if (y2 > g.y2) g.y2 = (uint16_t)y2;
    }
    ripple_state = RIPPLE_ACTIVE;
}

int16_t ripple_wave(int32_t neighbour_sum, int16_t old_height) {
    // Only the low five bits of 1 - old count; unsigned, so every old height gives a defined shift.
    const unsigned count = (1u - (uint32_t)(int32_t)old_height) & 31u;
    const int16_t e = low16(shift_right(neighbour_sum, count));
    const int16_t f = low16(e - e / 4);
    return (f >= -3 && f <= 3) ? 0 : f;
}

void ripple_step() {
    if (ripple_state == RIPPLE_IDLE) return;
    const int16_t* n = ripple_newest;
    int16_t* o = ripple_older;
    const Span s = region_interior();
    bool moving = false;
    for (int y = s.y_first; y <= s.y_last; y++) {
        for (int x = s.x_first; x <= s.x_last; x++) {
            const int i = y * RIPPLE_WIDTH + x;
            const int32_t sum = (int32_t)n[i - 1] + n[i + 1] + n[i - RIPPLE_WIDTH] + n[i + RIPPLE_WIDTH];
            const int16_t f = ripple_wave(sum, o[i]);
            if (f != 0) moving = true;
            o[i] = f;
        }
    }
    ripple_newest = o;
    ripple_older = const_cast<int16_t*>(n);
    if (!moving && ripple_state == RIPPLE_ACTIVE) {
        memset(ripple_buffers, 0, sizeof ripple_buffers);
        restore_picture();
        ripple_state = RIPPLE_SETTLED;
    }
}

void ripple_refract() {
    if (ripple_state == RIPPLE_IDLE) return;
    if (usable_picture(background_shown) && usable_picture(background_source) &&
        SDL_LockSurface(background_shown) == 0) {
        if (SDL_LockSurface(background_source) == 0) {
            const int16_t* h = ripple_older;
            uint8_t* shown = (uint8_t*)background_shown->pixels;
            const uint8_t* source = (const uint8_t*)background_source->pixels;
            const int shown_pitch = background_shown->pitch;
            const int source_pitch = background_source->pitch;
            const Span s = region_interior();
            for (int y = s.y_first; y <= s.y_last; y++) {
                uint16_t* out = (uint16_t*)(shown + (size_t)y * shown_pitch);
                const uint8_t* sources = source;
                auto refract_cell = [&](int x) {
                    const int i = y * RIPPLE_WIDTH + x;
                    const int32_t dx = (int32_t)h[i + 1] - h[i];
                    const int32_t dy = (int32_t)h[i + RIPPLE_WIDTH] - h[i];
                    if ((dx == 0 && dy == 0) || dx < 0) return;
                    const int ox = refraction_offset(dx);
                    const int oy = refraction_offset(dy);
                    const int row = dy < 0 ? y - oy : y + oy;
                    // Past column 159 the source runs on into the next row, as in one flat image.
                    const int from = row * RIPPLE_WIDTH + x + ox;
                    if (from < 0 || from >= FIELD_CELLS) return;
                    int src_row = row;
                    int src_col = x + ox;
                    while (src_col >= RIPPLE_WIDTH) {
                        src_col -= RIPPLE_WIDTH;
                        src_row++;
                    }
                    out[x] = ((const uint16_t*)(sources + (size_t)src_row * source_pitch))[src_col];
                };
                int x = s.x_first;
#if defined(__SSE2__)
                // Eight cells at a time, the test for which of them move first:
                // where the wave is busy the answer changes from cell to cell and
                // a branch per cell is mispredicted half the time. Differences
                // saturate at 16 bits, which keeps their sign and whether they
                // are 0; each moving cell then runs the plain code above.
                const __m128i zero = _mm_setzero_si128();
                for (; x + 7 <= s.x_last; x += 8) {
                    const int16_t* row_h = h + y * RIPPLE_WIDTH + x;
                    const __m128i here = _mm_loadu_si128((const __m128i*)row_h);
                    const __m128i dx = _mm_subs_epi16(_mm_loadu_si128((const __m128i*)(row_h + 1)), here);
                    const __m128i dy = _mm_subs_epi16(_mm_loadu_si128((const __m128i*)(row_h + RIPPLE_WIDTH)), here);
                    const __m128i dx_zero = _mm_cmpeq_epi16(dx, zero);
                    const __m128i dy_zero = _mm_cmpeq_epi16(dy, zero);
                    const __m128i moves = _mm_or_si128(_mm_cmpgt_epi16(dx, zero), _mm_andnot_si128(dy_zero, dx_zero));
                    // Two mask bits per 16-bit lane; the even ones name the cells.
                    unsigned bits = (unsigned)_mm_movemask_epi8(moves) & 0x5555u;
                    while (bits) {
                        refract_cell(x + __builtin_ctz(bits) / 2);
                        bits &= bits - 1;
                    }
                }
#endif
                for (; x <= s.x_last; x++) refract_cell(x);
            }
            SDL_UnlockSurface(background_source);
        }
        SDL_UnlockSurface(background_shown);
    }
    if (ripple_state == RIPPLE_SETTLED) ripple_state = RIPPLE_IDLE;
}
