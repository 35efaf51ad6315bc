// The heads-up display: the blended bottom bar with its five numbers, the replay captions, and blend_blit.
#include <cstdio>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/record.h"
#include "core/text.h"
#include "core/video.h"
#include "play/play.h"

namespace {

const uint16_t BAR_KEY = 12;
const int BAR_Y = 225;
const int HUD_TEXT_Y = 226;

// Floor division by 256 for |v| < 2^24, without a branch: shifted while lifted
// above zero, so the shift is on an unsigned value.
inline int32_t shift_down8(int32_t v) { return (int32_t)(((uint32_t)v + (1u << 24)) >> 8) - (1 << 16); }

// One channel of the blend. Pixels are 16 bits, so only the low 16 bits of a
// mask can matter, and every product stays below 2^24 in magnitude.
inline uint32_t blend_channel(uint32_t sp, uint32_t dp, uint32_t m, int32_t alpha) {
    const int32_t dm = (int32_t)(dp & m);
    const int32_t sm = (int32_t)(sp & m);
    return m & (uint32_t)(dm + shift_down8((sm - dm) * alpha));
}

void screen_black(uint8_t& r, uint8_t& g, uint8_t& b) { SDL_GetRGB(0, screen->format, &r, &g, &b); }

void draw_black(const char* text, int x, int y) {
    uint8_t r, g, b;
    screen_black(r, g, b);
    draw_text(screen, text, (int16_t)x, (int16_t)y, r, g, b);
}

// A colour mask as one run of bits: its lowest bit and its width. Zero masks
// and masks with gaps are not runs.
bool mask_run(uint32_t m, int* shift, int* bits) {
    if (m == 0) return false;
    int s = 0;
    while (!(m & 1u)) {
        m >>= 1;
        s++;
    }
    int b = 0;
    while (m & 1u) {
        m >>= 1;
        b++;
    }
    *shift = s;
    *bits = b;
    return m == 0;
}

#if defined(__SSE2__)
// Eight pixels at a time, channel by channel. For a mask that is one run of at
// most 8 bits at bit s, with channel values d and c:
//   m & (dm + floor((sm - dm) * a / 256)) == floor((d * (256 - a) + c * a) / 256) << s
// (the fraction that the left side keeps below bit s never carries into the
// mask, and the blend of two channel values lies between them), and every sum
// is below 65536, so 16-bit lanes hold it exactly. Returns the columns done.
int blend_row_sse2(const uint16_t* s, uint16_t* d, int w, const int* shifts, const int* bits, int channels,
                   int32_t alpha, uint16_t key) {
    const __m128i a = _mm_set1_epi16((short)alpha);
    const __m128i rest = _mm_set1_epi16((short)(256 - alpha));
    const __m128i k = _mm_set1_epi16((short)key);
    const __m128i eight = _mm_cvtsi32_si128(8);
    __m128i low[3], at[3];
    for (int c = 0; c < channels; c++) {
        low[c] = _mm_set1_epi16((short)((1 << bits[c]) - 1));
        at[c] = _mm_cvtsi32_si128(shifts[c]);
    }
    int col = 0;
    for (; col + 8 <= w; col += 8) {
        const __m128i sp = _mm_loadu_si128((const __m128i*)(s + col));
        const __m128i dp = _mm_loadu_si128((const __m128i*)(d + col));
        __m128i out = _mm_setzero_si128();
        for (int c = 0; c < channels; c++) {
            const __m128i dc = _mm_and_si128(_mm_srl_epi16(dp, at[c]), low[c]);
            const __m128i sc = _mm_and_si128(_mm_srl_epi16(sp, at[c]), low[c]);
            const __m128i mixed = _mm_add_epi16(_mm_mullo_epi16(dc, rest), _mm_mullo_epi16(sc, a));
            out = _mm_or_si128(out, _mm_sll_epi16(_mm_srl_epi16(mixed, eight), at[c]));
        }
        const __m128i keyed = _mm_cmpeq_epi16(sp, k);
        _mm_storeu_si128((__m128i*)(d + col), _mm_or_si128(_mm_and_si128(keyed, dp), _mm_andnot_si128(keyed, out)));
    }
    return col;
}
#endif

}  // namespace

// Rows are addressed by the surfaces' real pitches; the rectangle is also
// clipped to the source surface, whose picture may be smaller than asked for.
void blend_blit(SDL_Surface* src, int16_t dst_x, int16_t dst_y, SDL_Surface* dst, int dst_width, int dst_height,
                uint16_t key, SDL_Rect src_rect, int /*src_width*/, int alpha) {
    if (!src || !dst) return;
    SDL_LockSurface(src);
    SDL_LockSurface(dst);
    if (dst_width > dst->w) dst_width = dst->w;
    if (dst_height > dst->h) dst_height = dst->h;
    if (alpha < 0) alpha = 0;
    if (alpha > 256) alpha = 256;

    int sx = src_rect.x, sy = src_rect.y;
    int w = src_rect.w, h = src_rect.h;
    int dx = dst_x, dy = dst_y;
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    if (sx + w > src->w) w = src->w - sx;
    if (sy + h > src->h) h = src->h - sy;
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    if (dx + w > dst_width) w = dst_width - dx;
    if (dy + h > dst_height) h = dst_height - dy;

    if (w > 0 && h > 0) {
        const uint32_t rm = dst->format->Rmask & 0xFFFF;
        const uint32_t gm = dst->format->Gmask & 0xFFFF;
        const uint32_t bm = dst->format->Bmask & 0xFFFF;
        const int32_t a = alpha;
#if defined(__SSE2__)
        // The fast path needs every non-zero mask to be a run of at most 8 bits.
        int shifts[3], bits[3], channels = 0;
        bool runs = true;
        for (uint32_t m : {rm, gm, bm}) {
            if (m == 0) continue;
            runs = runs && mask_run(m, &shifts[channels], &bits[channels]) && bits[channels] <= 8;
            channels++;
        }
#endif
        for (int row = 0; row < h; row++) {
            const uint16_t* s = (const uint16_t*)((const uint8_t*)src->pixels + (ptrdiff_t)(sy + row) * src->pitch) + sx;
            uint16_t* d = (uint16_t*)((uint8_t*)dst->pixels + (ptrdiff_t)(dy + row) * dst->pitch) + dx;
            int first = 0;
#if defined(__SSE2__)
            if (runs) first = blend_row_sse2(s, d, w, shifts, bits, channels, a, key);
#endif
            for (int col = first; col < w; col++) {
                const uint32_t sp = s[col];
                const uint32_t dp = d[col];
                const uint32_t out =
                    blend_channel(sp, dp, rm, a) | blend_channel(sp, dp, gm, a) | blend_channel(sp, dp, bm, a);
                d[col] = (uint16_t)(sp == key ? dp : out);
            }
        }
    }
    SDL_UnlockSurface(src);
    SDL_UnlockSurface(dst);
}

void draw_hud() {
    if (bottom_bar_image) {
        SDL_Rect bar = {0, 0, 320, 22};
        blend_blit(bottom_bar_image, 0, BAR_Y, screen, screen_width, screen_height, BAR_KEY, bar, 320, 128);
    }
    // A replay verified or a ghost's path found draws no text: no font is open for it.
    if (!game_font) return;
    char text[50] = {};
    snprintf(text, sizeof text, "%03d", record.stage);
    draw_black(text, 18, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%05d", record.lines_climbed);
    draw_black(text, 80, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%02d", record.countdown);
    draw_black(text, 164, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%d", record.lives);
    draw_black(text, 216, HUD_TEXT_Y);
    snprintf(text, sizeof text, "%06d", record.score);
    draw_black(text, 270, HUD_TEXT_Y);
}

void draw_replay_overlay() {
    if (!game_font) return;
    draw_black("Replay - Select key to exit", 0, 0);
    char line[40] = {};
    const char* variant = "";
    if (record.mode == MODE_CLASSIC)
        variant = "Classic ";
    else if (record.mode == MODE_ADRENALINE)
        variant = "Adrenaline ";
    else if (record.mode == MODE_ARCADE)
        variant = "Arcade ";
    const char* skill = record.skill == SKILL_EASY ? "Easy" : record.skill == SKILL_HARD ? "HARD" : "";
    snprintf(line, sizeof line, "%s%s", variant, skill);
    draw_black(line, 0, 212);
}
