// Background ripples: a damped wave over a field of heights, and a refraction
// that redraws the background from its untouched copy by the local slope.
#include "levels/ripple.h"

#include <SDL/SDL.h>

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define RIPPLE_AVX2 1
#endif

#include "core/tables.h"
#include "levels/levels.h"

int16_t ripple_buffers[2][160 * 120];
int16_t* ripple_newest = ripple_buffers[0];
int16_t* ripple_older = ripple_buffers[1];
int32_t ripple_state = RIPPLE_IDLE;
RippleRegion ripple_region = {0, 0, 160, 120};

namespace {

bool processor_has_avx2() {
#if defined(RIPPLE_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

bool ripple_use_avx2 = processor_has_avx2();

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

#if defined(RIPPLE_AVX2)
namespace {

// The step over `count` cells from n[0] and o[0] on, eight at a time (a rest
// of fewer than eight is left to the caller, which is told how many were done).
// Sums are exact in 32 bits and vpsravd shifts every lane by its own count, so
// each lane is ripple_wave to the bit. Where the four neighbours and the old
// height are all 0 the cell stays 0, and the block is passed over.
__attribute__((target("avx2"))) bool step_cells_avx2(const int16_t* n, int16_t* o, int count, int* done) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i low_five = _mm256_set1_epi32(31);
    const __m256i three = _mm256_set1_epi32(3);
    __m256i any = _mm256_setzero_si256();
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i left = _mm_loadu_si128((const __m128i*)(n + k - 1));
        const __m128i right = _mm_loadu_si128((const __m128i*)(n + k + 1));
        const __m128i up = _mm_loadu_si128((const __m128i*)(n + k - RIPPLE_WIDTH));
        const __m128i down = _mm_loadu_si128((const __m128i*)(n + k + RIPPLE_WIDTH));
        const __m128i old = _mm_loadu_si128((const __m128i*)(o + k));
        const __m128i all = _mm_or_si128(_mm_or_si128(left, right), _mm_or_si128(_mm_or_si128(up, down), old));
        if (_mm_testz_si128(all, all)) continue;
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_cvtepi16_epi32(left), _mm256_cvtepi16_epi32(right)),
                                             _mm256_add_epi32(_mm256_cvtepi16_epi32(up), _mm256_cvtepi16_epi32(down)));
        const __m256i shift = _mm256_and_si256(_mm256_sub_epi32(one, _mm256_cvtepi16_epi32(old)), low_five);
        // Low 16 bits, sign-extended again.
        const __m256i e = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_srav_epi32(sum, shift), 16), 16);
        // e / 4 truncating toward zero: negative values are lifted by 3 first.
        const __m256i quarter = _mm256_srai_epi32(_mm256_add_epi32(e, _mm256_and_si256(_mm256_srai_epi32(e, 31), three)), 2);
        __m256i f = _mm256_sub_epi32(e, quarter);
        f = _mm256_and_si256(f, _mm256_cmpgt_epi32(_mm256_abs_epi32(f), three));
        any = _mm256_or_si256(any, f);
        // |f| < 2^15, so packing does not saturate.
        _mm_storeu_si128((__m128i*)(o + k),
                         _mm_packs_epi32(_mm256_castsi256_si128(f), _mm256_extracti128_si256(f, 1)));
    }
    *done = k;
    return !_mm256_testz_si256(any, any);
}

}  // namespace
#endif

void ripple_step() {
    if (ripple_state == RIPPLE_IDLE) return;
    const int16_t* n = ripple_newest;
    int16_t* o = ripple_older;
    const Span s = region_interior();
    bool moving = false;
    for (int y = s.y_first; y <= s.y_last; y++) {
        int x = s.x_first;
#if defined(RIPPLE_AVX2)
        // The vectors read all of a block before writing it, which is only
        // the same as the plain loop when the two buffers are apart.
        if (ripple_use_avx2 && n != o) {
            const int row = y * RIPPLE_WIDTH + x;
            int done = 0;
            if (step_cells_avx2(n + row, o + row, s.x_last - x + 1, &done)) moving = true;
            x += done;
        }
#endif
        for (; x <= s.x_last; x++) {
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

#if defined(RIPPLE_AVX2)
namespace {

// refraction_table widened for the gathers, refreshed on every pass.
int32_t wide_offsets[REFRACTION_MAX - REFRACTION_MIN + 1];

// Row y of the refraction from column `first` on, eight cells at a time, for a
// source with rows 160 pixels apart that does not overlap the shown picture;
// returns the first column left to the caller. Moving cells gather their two
// offsets and their source pixel; the block is then written back with only the
// cells whose source lies inside the picture replaced.
__attribute__((target("avx2"))) int refract_cells_avx2(const int16_t* h_row, uint16_t* out, const uint16_t* source,
                                                        int y, int first, int last) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lowest = _mm256_set1_epi32(REFRACTION_MIN);
    const __m256i highest = _mm256_set1_epi32(REFRACTION_MAX);
    const __m256i cells = _mm256_set1_epi32(RIPPLE_WIDTH * RIPPLE_HEIGHT);
    const __m256i width = _mm256_set1_epi32(RIPPLE_WIDTH);
    const __m256i row_y = _mm256_set1_epi32(y);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    const int* offsets = wide_offsets - REFRACTION_MIN;
    int x = first;
    for (; x + 7 <= last; x += 8) {
        const __m256i here = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)(h_row + x)));
        const __m256i dx = _mm256_sub_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)(h_row + x + 1))), here);
        const __m256i dy = _mm256_sub_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)(h_row + x + RIPPLE_WIDTH))), here);
        // Still: dx negative, or dx and dy both 0.
        const __m256i still =
            _mm256_or_si256(_mm256_cmpgt_epi32(zero, dx), _mm256_cmpeq_epi32(_mm256_or_si256(dx, dy), zero));
        if (_mm256_testc_si256(still, _mm256_set1_epi32(-1))) continue;
        const __m256i moves = _mm256_xor_si256(still, _mm256_set1_epi32(-1));
        const __m256i ox = _mm256_mask_i32gather_epi32(zero, offsets, _mm256_min_epi32(_mm256_max_epi32(dx, lowest), highest),
                                                       moves, 4);
        const __m256i oy = _mm256_mask_i32gather_epi32(zero, offsets, _mm256_min_epi32(_mm256_max_epi32(dy, lowest), highest),
                                                       moves, 4);
        const __m256i up = _mm256_cmpgt_epi32(zero, dy);
        const __m256i row = _mm256_add_epi32(row_y, _mm256_blendv_epi8(oy, _mm256_sub_epi32(zero, oy), up));
        const __m256i column = _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(x), lanes), ox);
        const __m256i from = _mm256_add_epi32(_mm256_mullo_epi32(row, width), column);
        const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(from, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(cells, from));
        const __m256i take = _mm256_and_si256(moves, inside);
        if (_mm256_testz_si256(take, take)) continue;
        // Whole 32-bit words that stay inside the picture: pixel `from` is the
        // high half of the word at from - 1, pixel 0 the low half of the word at 0.
        const __m256i after_first = _mm256_cmpgt_epi32(from, zero);
        const __m256i word_at = _mm256_add_epi32(from, after_first);
        const __m256i words = _mm256_mask_i32gather_epi32(zero, (const int*)source, word_at, take, 2);
        const __m256i pixels =
            _mm256_and_si256(_mm256_srlv_epi32(words, _mm256_and_si256(after_first, _mm256_set1_epi32(16))), low_half);
        const __m128i fresh = _mm_packus_epi32(_mm256_castsi256_si128(pixels), _mm256_extracti128_si256(pixels, 1));
        const __m128i replace = _mm_packs_epi32(_mm256_castsi256_si128(take), _mm256_extracti128_si256(take, 1));
        const __m128i kept = _mm_loadu_si128((const __m128i*)(out + x));
        _mm_storeu_si128((__m128i*)(out + x), _mm_blendv_epi8(kept, fresh, replace));
    }
    return x;
}

}  // namespace
#endif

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
#if defined(RIPPLE_AVX2)
            // Gathers read the source as one flat image, as the plain code
            // addresses it when its rows are exactly 160 pixels apart.
            const size_t picture_bytes = (size_t)RIPPLE_WIDTH * 2 * RIPPLE_HEIGHT;
            const bool wide = ripple_use_avx2 && source_pitch == RIPPLE_WIDTH * 2 &&
                              (source + picture_bytes <= shown || shown + (size_t)shown_pitch * RIPPLE_HEIGHT <= source);
            if (wide)
                for (int d = 0; d < REFRACTION_MAX - REFRACTION_MIN + 1; d++) wide_offsets[d] = refraction_table[d];
#endif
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
#if defined(RIPPLE_AVX2)
                if (wide)
                    x = refract_cells_avx2(h + y * RIPPLE_WIDTH, out, (const uint16_t*)source, y, x, s.x_last);
#endif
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
