// Background ripples: a damped wave over a field of heights, and a refraction
// that redraws the background from its untouched copy by the local slope.
#include "levels/ripple.h"

#include <SDL/SDL.h>

#include <algorithm>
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
#include "core/video.h"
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
    RippleRegion& g = ripple_region;
    // The region is mostly the whole field already, where no disturbance can
    // grow it (every reach is clamped to the field).
    if (ripple_state != RIPPLE_IDLE && g.x1 <= 0 && g.y1 <= 0 && g.x2 >= RIPPLE_WIDTH && g.y2 >= RIPPLE_HEIGHT) {
        ripple_state = RIPPLE_ACTIVE;
        return;
    }
    // Every fading particle disturbs, a thousand times a frame in the menus,
    // always with RIPPLE_STRENGTH: its reach is known without a division.
    int32_t r = -RIPPLE_STRENGTH / 10;
    if (h != RIPPLE_STRENGTH) {
        const int64_t reach = std::llabs((int64_t)h) / 10;
        r = reach > RIPPLE_WIDTH ? RIPPLE_WIDTH : (int32_t)reach;
    }
    const int32_t x1 = std::max(x - r, 0);
    const int32_t y1 = std::max(y - r, 0);
    const int32_t x2 = std::min(x + 2 * r, RIPPLE_WIDTH);
    const int32_t y2 = std::min(y + 2 * r, RIPPLE_HEIGHT);
    if (ripple_state == RIPPLE_IDLE) {
        g = {(int16_t)x1, (int16_t)y1, (uint16_t)x2, (uint16_t)y2};
    } else {
        g.x1 = (int16_t)std::min<int32_t>(x1, g.x1);
        g.y1 = (int16_t)std::min<int32_t>(y1, g.y1);
        g.x2 = (uint16_t)std::max<int32_t>(x2, g.x2);
        g.y2 = (uint16_t)std::max<int32_t>(y2, g.y2);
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
        if (draw_with_avx2 && n != o) {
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

const int TABLE_SIZE = REFRACTION_MAX - REFRACTION_MIN + 1;
const int QUARTERS = 80;  // |d| / 4 runs 0..64; five rows of sixteen for the byte shuffles

// The table is built from d / 4, which makes each offset a function of
// |d| >> 2: then 65 bytes hold it, few enough to look up in registers
// instead of with gathers. Checked entry by entry whenever the table changes.
uint8_t quarter_offsets[QUARTERS];
uint8_t checked_table[TABLE_SIZE];
bool table_checked = false;
bool offsets_by_quarter = false;

bool refresh_quarter_offsets() {
    if (table_checked && memcmp(checked_table, refraction_table, sizeof checked_table) == 0) return offsets_by_quarter;
    memcpy(checked_table, refraction_table, sizeof checked_table);
    table_checked = true;
    memset(quarter_offsets, 0, sizeof quarter_offsets);
    for (int k = 0; k < 64; k++) quarter_offsets[k] = refraction_table[4 * k - REFRACTION_MIN];
    quarter_offsets[64] = refraction_table[0];  // d = -256
    offsets_by_quarter = true;
    for (int d = REFRACTION_MIN; d <= REFRACTION_MAX; d++) {
        const uint8_t v = refraction_table[d - REFRACTION_MIN];
        if (v != quarter_offsets[std::abs(d) >> 2]) offsets_by_quarter = false;
    }
    return offsets_by_quarter;
}

// Sixteen cells of row y from column x on. Differences saturate at 16 bits,
// which keeps their sign, whether they are 0, and where they clamp to the
// table. The source index is kept in 16 bits too: with offsets of at most 255
// it lies in -40639..60093, and what wraps around lands at 24897 or above, or
// below 0, outside the picture either way, as it should.
// Moving cells gather their source pixel; the block is written back with only
// the cells whose source lies inside the picture replaced.
__attribute__((target("avx2"), always_inline)) inline void refract_block_avx2(const int16_t* h_row, uint16_t* out,
                                                               const uint16_t* source, const __m256i* quarter_rows,
                                                               __m256i row_y, int x) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i here = _mm256_loadu_si256((const __m256i*)(h_row + x));
    const __m256i dx = _mm256_subs_epi16(_mm256_loadu_si256((const __m256i*)(h_row + x + 1)), here);
    const __m256i dy = _mm256_subs_epi16(_mm256_loadu_si256((const __m256i*)(h_row + x + RIPPLE_WIDTH)), here);
    // Still: dx negative, or dx and dy both 0.
    const __m256i still =
        _mm256_or_si256(_mm256_cmpgt_epi16(zero, dx), _mm256_cmpeq_epi16(_mm256_or_si256(dx, dy), zero));
    if (_mm256_testc_si256(still, all)) return;
    const __m256i lowest = _mm256_set1_epi16(REFRACTION_MIN);
    const __m256i highest = _mm256_set1_epi16(REFRACTION_MAX);
    const __m256i qx = _mm256_srli_epi16(_mm256_abs_epi16(_mm256_min_epi16(_mm256_max_epi16(dx, lowest), highest)), 2);
    const __m256i qy = _mm256_srli_epi16(_mm256_abs_epi16(_mm256_min_epi16(_mm256_max_epi16(dy, lowest), highest)), 2);
    // Both quarters as bytes, looked up sixteen table bytes at a time: an
    // index outside a row ends up with its top bit set, which shuffles in 0.
    const __m256i q = _mm256_packus_epi16(qx, qy);
    __m256i offsets = zero;
    for (int r = 0; r < QUARTERS / 16; r++) {
        const __m256i in_row = _mm256_adds_epu8(_mm256_sub_epi8(q, _mm256_set1_epi8((char)(16 * r))), _mm256_set1_epi8(0x70));
        offsets = _mm256_or_si256(offsets, _mm256_shuffle_epi8(quarter_rows[r], in_row));
    }
    const __m256i ox = _mm256_unpacklo_epi8(offsets, zero);
    const __m256i oy = _mm256_unpackhi_epi8(offsets, zero);
    const __m256i up = _mm256_cmpgt_epi16(zero, dy);
    const __m256i row = _mm256_add_epi16(row_y, _mm256_sub_epi16(_mm256_xor_si256(oy, up), up));
    const __m256i column = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_set1_epi16((short)x), _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)), ox);
    const __m256i from = _mm256_add_epi16(_mm256_mullo_epi16(row, _mm256_set1_epi16(RIPPLE_WIDTH)), column);
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi16(from, _mm256_set1_epi16(-1)),
                                            _mm256_cmpgt_epi16(_mm256_set1_epi16(RIPPLE_WIDTH * RIPPLE_HEIGHT), from));
    const __m256i take = _mm256_andnot_si256(still, inside);
    if (_mm256_testz_si256(take, take)) return;
    // Whole 32-bit words that stay inside the picture: pixel `from` is the
    // high half of the word at from - 1, pixel 0 the low half of the word at 0.
    const __m256i after_first = _mm256_cmpgt_epi16(from, zero);
    const __m256i word_at = _mm256_add_epi16(from, after_first);
    const __m256i half = _mm256_and_si256(after_first, _mm256_set1_epi16(16));
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    __m256i pixels[2];
    for (int k = 0; k < 2; k++) {
        const __m128i part_at = k ? _mm256_extracti128_si256(word_at, 1) : _mm256_castsi256_si128(word_at);
        const __m128i part_take = k ? _mm256_extracti128_si256(take, 1) : _mm256_castsi256_si128(take);
        const __m128i part_half = k ? _mm256_extracti128_si256(half, 1) : _mm256_castsi256_si128(half);
        const __m256i words = _mm256_mask_i32gather_epi32(zero, (const int*)source, _mm256_cvtepi16_epi32(part_at),
                                                          _mm256_cvtepi16_epi32(part_take), 2);
        pixels[k] = _mm256_and_si256(_mm256_srlv_epi32(words, _mm256_cvtepu16_epi32(part_half)), low_half);
    }
    // packus works within each 128-bit half: put the halves back in order.
    const __m256i fresh = _mm256_permute4x64_epi64(_mm256_packus_epi32(pixels[0], pixels[1]), 0xD8);
    const __m256i kept = _mm256_loadu_si256((const __m256i*)(out + x));
    _mm256_storeu_si256((__m256i*)(out + x), _mm256_blendv_epi8(kept, fresh, take));
}

// Row y from column `first` to `last`, for a source with rows 160 pixels apart
// that does not overlap the shown picture. A cell's result depends on the
// heights and the source only, so the last block may overlap the one before
// it. Returns the first column left to the caller.
__attribute__((target("avx2"))) int refract_row_avx2(const int16_t* h_row, uint16_t* out, const uint16_t* source,
                                                     int y, int first, int last) {
    if (last - first + 1 < 16) return first;
    __m256i quarter_rows[QUARTERS / 16];
    for (int r = 0; r < QUARTERS / 16; r++)
        quarter_rows[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(quarter_offsets + 16 * r)));
    const __m256i row_y = _mm256_set1_epi16((short)y);
    int x = first;
    for (; x + 15 <= last; x += 16) refract_block_avx2(h_row, out, source, quarter_rows, row_y, x);
    if (x <= last) refract_block_avx2(h_row, out, source, quarter_rows, row_y, last - 15);
    return last + 1;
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
            const bool wide = draw_with_avx2 && source_pitch == RIPPLE_WIDTH * 2 &&
                              (source + picture_bytes <= shown || shown + (size_t)shown_pitch * RIPPLE_HEIGHT <= source) &&
                              refresh_quarter_offsets();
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
                if (wide) x = refract_row_avx2(h + y * RIPPLE_WIDTH, out, (const uint16_t*)source, y, x, s.x_last);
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
