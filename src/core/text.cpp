// draw_text with its kept renders, and blit_doubled, which enlarges the play field.
#include "core/text.h"

#include <SDL/SDL_ttf.h>

#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/video.h"

namespace {

// Rendering allocates and costs more than the rest of a menu frame, while the
// same few texts are drawn frame after frame: each render is kept, keyed by
// text and colour. Every slot is searched, so a page with fewer texts than
// slots never loses one of its own; when all are taken the text drawn least
// recently gives way.
const int KEPT_TEXTS = 128;
const int KEPT_TEXT_BYTES = 64;  // longer texts are rendered each time

// The rows of a render that hold any pixel SDL's blend onto a 5-6-5 screen
// would change (alpha of 8 or more), and whether the game's own blend may
// draw it: the renderer's pixel format, and the text's colour in every pixel.
struct Ink {
    int first_row, rows;
    bool own_blend;
};

struct KeptText {
    SDL_Surface* surface;  // null for a free slot
    uint32_t hash;
    uint32_t colour;
    uint64_t last_use;
    Ink ink;
    char text[KEPT_TEXT_BYTES];
};

KeptText kept[KEPT_TEXTS];
uint64_t use_clock = 0;

// Numbers change from frame to frame (score, lines, countdown), so they are put
// together from kept renders of the ten digits. The renderer places each glyph
// at the sum of the advances before it (plus kerning) and ORs its pixels into a
// surface prefilled with the colour at alpha 0. When every digit has the same
// advance, its pixels lie inside that advance, and no pair is kerned, each digit
// owns a cell of its own and the whole render is the digit renders side by side.
// That is checked once per colour, against whole renders of every pair and of a
// few long numbers; a font that fails has its numbers kept like other texts.
const int STRIP_COLOURS = 8;  // the game draws in two; more are kept as whole texts
const int STRIP_MAX_DIGITS = 12;  // "-2147483648" and shorter are all that printf makes of an int

struct DigitStrip {
    bool checked;
    bool usable;
    uint32_t colour;
    int width, height;  // of one digit's cell
    SDL_Surface* digits[10];
    SDL_Surface* scratch;  // STRIP_MAX_DIGITS cells wide, in the renderer's format
    Ink ink;               // of all ten digits together
};

DigitStrip strips[STRIP_COLOURS];

// The font and the settings the renders were made with.
struct FontSettings {
    TTF_Font* font;
    int style, outline, hinting, kerning;
};
FontSettings kept_font = {};

uint32_t pack_colour(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16; }

SDL_Surface* render(const char* text, uint32_t colour) {
    SDL_Color c = {(Uint8)colour, (Uint8)(colour >> 8), (Uint8)(colour >> 16), 0};
    return TTF_RenderText_Blended(game_font, text, c);
}

bool renderer_format(const SDL_Surface* s) {
    const SDL_PixelFormat* f = s->format;
    return f->BytesPerPixel == 4 && f->Amask == 0xFF000000u && f->Rmask == 0x00FF0000u && f->Gmask == 0x0000FF00u &&
           f->Bmask == 0x000000FFu && (s->flags & SDL_SRCALPHA) && !(s->flags & SDL_SRCCOLORKEY);
}

uint32_t renderer_rgb(uint32_t colour) {
    return (colour & 0xFF) << 16 | ((colour >> 8) & 0xFF) << 8 | ((colour >> 16) & 0xFF);
}

Ink ink_of(SDL_Surface* s, uint32_t colour) {
    Ink ink = {0, 0, renderer_format(s)};
    if (!ink.own_blend) return ink;
    const uint32_t rgb = renderer_rgb(colour);
    int first = -1, last = -1;
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y++) {
        const uint32_t* row = (const uint32_t*)((const uint8_t*)s->pixels + (size_t)y * s->pitch);
        for (int x = 0; x < s->w; x++) {
            if ((row[x] & 0xFFFFFFu) != rgb) ink.own_blend = false;
            if (row[x] >> 27) {
                if (first < 0) first = y;
                last = y;
            }
        }
    }
    SDL_UnlockSurface(s);
    if (first >= 0) {
        ink.first_row = first;
        ink.rows = last - first + 1;
    }
    return ink;
}

Ink ink_union(const Ink& a, const Ink& b) {
    if (a.rows == 0) return {b.first_row, b.rows, a.own_blend && b.own_blend};
    if (b.rows == 0) return {a.first_row, a.rows, a.own_blend && b.own_blend};
    const int first = a.first_row < b.first_row ? a.first_row : b.first_row;
    const int end_a = a.first_row + a.rows, end_b = b.first_row + b.rows;
    return {first, (end_a > end_b ? end_a : end_b) - first, a.own_blend && b.own_blend};
}

#if defined(__x86_64__)
// SDL blends a source with alpha onto a 16-bit 5-6-5 surface at 5-bit alpha:
// nothing below 8, the source's colour itself at 248 and above, and between
// them all three channels at once, spread apart in 32 bits. The same
// arithmetic here, eight pixels at a time, is used only where a comparison
// with SDL's own blit (blend_matches_sdl) found every alpha and every channel
// value giving the same pixel.
const uint32_t SPREAD_565 = 0x07E0F81Fu;

bool screen_565(const SDL_Surface* d) {
    const SDL_PixelFormat* f = d->format;
    return f->BytesPerPixel == 2 && f->Rmask == 0xF800u && f->Gmask == 0x07E0u && f->Bmask == 0x001Fu && f->Amask == 0;
}

inline uint16_t blend_pixel(uint32_t s, uint16_t dst) {
    const uint32_t alpha = s >> 27;
    if (alpha == 0) return dst;
    if (alpha == 31) return (uint16_t)(((s >> 8) & 0xF800u) + ((s >> 5) & 0x7E0u) + ((s >> 3) & 0x1Fu));
    const uint32_t spread = ((s & 0xFC00u) << 11) + ((s >> 8) & 0xF800u) + ((s >> 3) & 0x1Fu);
    uint32_t d = ((uint32_t)dst | (uint32_t)dst << 16) & SPREAD_565;
    d += (spread - d) * alpha >> 5;
    d &= SPREAD_565;
    return (uint16_t)(d | d >> 16);
}

__attribute__((target("avx2"))) void blend_row_avx2(const uint32_t* s, uint16_t* d, int n) {
    const __m256i spread_mask = _mm256_set1_epi32((int)SPREAD_565);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(31);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i src = _mm256_loadu_si256((const __m256i*)(s + i));
        const __m256i alpha = _mm256_srli_epi32(src, 27);
        if (_mm256_testz_si256(alpha, alpha)) continue;
        const __m256i dst = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(d + i)));
        const __m256i red = _mm256_and_si256(_mm256_srli_epi32(src, 8), _mm256_set1_epi32(0xF800));
        const __m256i blue = _mm256_and_si256(_mm256_srli_epi32(src, 3), _mm256_set1_epi32(0x1F));
        const __m256i whole = _mm256_or_si256(_mm256_or_si256(red, blue),
                                              _mm256_and_si256(_mm256_srli_epi32(src, 5), _mm256_set1_epi32(0x7E0)));
        const __m256i spread = _mm256_or_si256(
            _mm256_or_si256(red, blue), _mm256_slli_epi32(_mm256_and_si256(src, _mm256_set1_epi32(0xFC00)), 11));
        __m256i mixed = _mm256_and_si256(_mm256_or_si256(dst, _mm256_slli_epi32(dst, 16)), spread_mask);
        mixed = _mm256_add_epi32(mixed, _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(spread, mixed), alpha), 5));
        mixed = _mm256_and_si256(mixed, spread_mask);
        mixed = _mm256_and_si256(_mm256_or_si256(mixed, _mm256_srli_epi32(mixed, 16)), _mm256_set1_epi32(0xFFFF));
        __m256i out = _mm256_blendv_epi8(mixed, whole, _mm256_cmpeq_epi32(alpha, opaque));
        out = _mm256_blendv_epi8(out, dst, _mm256_cmpeq_epi32(alpha, zero));
        // packus works within each 128-bit half: put the halves back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(out, out), 0xD8);
        _mm_storeu_si128((__m128i*)(d + i), _mm256_castsi256_si128(packed));
    }
    for (; i < n; i++) d[i] = blend_pixel(s[i], d[i]);
}

// The part of src's rectangle (sx, sy, w, h) that SDL_BlitSurface would draw
// at (x, y), clipped the way it clips, blended by blend_row_avx2.
void blend_rect(SDL_Surface* src, int sx, int sy, int w, int h, SDL_Surface* dst, int x, int y) {
    if (src->locked || dst->locked) return;  // SDL refuses to blit then
    const SDL_Rect& clip = dst->clip_rect;
    if (x < clip.x) {
        w -= clip.x - x;
        sx += clip.x - x;
        x = clip.x;
    }
    if (x + w > clip.x + clip.w) w = clip.x + clip.w - x;
    if (y < clip.y) {
        h -= clip.y - y;
        sy += clip.y - y;
        y = clip.y;
    }
    if (y + h > clip.y + clip.h) h = clip.y + clip.h - y;
    if (w <= 0 || h <= 0) return;
    if (SDL_LockSurface(dst) != 0) return;
    for (int row = 0; row < h; row++)
        blend_row_avx2((const uint32_t*)((const uint8_t*)src->pixels + (size_t)(sy + row) * src->pitch) + sx,
                       (uint16_t*)((uint8_t*)dst->pixels + (size_t)(y + row) * dst->pitch) + x, w);
    SDL_UnlockSurface(dst);
}

// Whether SDL's blit of a render in this colour onto dst's format gives what
// blend_rect gives: every alpha over every value of each channel, compared
// once per colour.
struct BlendCheck {
    uint32_t colour;
    bool same;
};
const int CHECKED_COLOURS = 8;
BlendCheck blend_checks[CHECKED_COLOURS];
int blend_check_count = 0;

bool blend_matches_sdl(uint32_t colour) {
    for (int i = 0; i < blend_check_count; i++)
        if (blend_checks[i].colour == colour) return blend_checks[i].same;
    if (blend_check_count == CHECKED_COLOURS) return false;
    SDL_Surface* src = SDL_CreateRGBSurface(SDL_SWSURFACE, 256, 64, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u);
    SDL_Surface* by_sdl = SDL_CreateRGBSurface(SDL_SWSURFACE, 256, 64, 16, 0xF800u, 0x07E0u, 0x001Fu, 0);
    SDL_Surface* by_game = SDL_CreateRGBSurface(SDL_SWSURFACE, 256, 64, 16, 0xF800u, 0x07E0u, 0x001Fu, 0);
    bool same = src && by_sdl && by_game && renderer_format(src);
    if (same) {
        // Row r under every alpha: red r & 31, green r, blue a scramble of r,
        // so every value of every channel meets every alpha.
        SDL_LockSurface(src);
        SDL_LockSurface(by_sdl);
        SDL_LockSurface(by_game);
        for (int r = 0; r < 64; r++)
            for (int a = 0; a < 256; a++) {
                ((uint32_t*)((uint8_t*)src->pixels + (size_t)r * src->pitch))[a] = (uint32_t)a << 24 | renderer_rgb(colour);
                const uint16_t d = (uint16_t)((r & 31) << 11 | r << 5 | ((r * 11 + 5) & 31));
                ((uint16_t*)((uint8_t*)by_sdl->pixels + (size_t)r * by_sdl->pitch))[a] = d;
                ((uint16_t*)((uint8_t*)by_game->pixels + (size_t)r * by_game->pitch))[a] = d;
            }
        SDL_UnlockSurface(by_game);
        SDL_UnlockSurface(by_sdl);
        SDL_UnlockSurface(src);
        SDL_Rect at = {0, 0, 0, 0};
        same = SDL_BlitSurface(src, nullptr, by_sdl, &at) == 0;
        blend_rect(src, 0, 0, 256, 64, by_game, 0, 0);
        SDL_LockSurface(by_sdl);
        SDL_LockSurface(by_game);
        for (int r = 0; r < 64 && same; r++)
            same = memcmp((uint8_t*)by_sdl->pixels + (size_t)r * by_sdl->pitch,
                          (uint8_t*)by_game->pixels + (size_t)r * by_game->pitch, 256 * 2) == 0;
        SDL_UnlockSurface(by_game);
        SDL_UnlockSurface(by_sdl);
    }
    SDL_FreeSurface(src);
    SDL_FreeSurface(by_sdl);
    SDL_FreeSurface(by_game);
    blend_checks[blend_check_count++] = {colour, same};
    return same;
}
#endif

#if defined(__x86_64__)
// Whether text in this colour may take the game's own blend onto dst.
bool own_blend_onto(const SDL_Surface* dst, uint32_t colour) {
    return dst && draw_with_avx2 && screen_565(dst) && blend_matches_sdl(colour);
}
#endif

// Draws src's rectangle `from` (all of it when null) at (x, y) with exactly
// the pixels SDL_BlitSurface gives. A kept render in the text's colour goes
// through the game's own blend, and only over its rows of ink, where that has
// been checked against SDL; everything else through SDL.
void blit_at(SDL_Surface* src, SDL_Rect* from, SDL_Surface* dst, int16_t x, int16_t y, uint32_t colour,
             const Ink* ink) {
#if defined(__x86_64__)
    const int sx = from ? from->x : 0, sy = from ? from->y : 0;
    const int w = from ? from->w : src->w, h = from ? from->h : src->h;
    const bool inside = sx >= 0 && sy >= 0 && sx + w <= src->w && sy + h <= src->h;
    if (ink && ink->own_blend && inside && own_blend_onto(dst, colour)) {
        // Rows without ink are left as they are by SDL's blend too.
        const int first = sy > ink->first_row ? sy : ink->first_row;
        const int end = sy + h < ink->first_row + ink->rows ? sy + h : ink->first_row + ink->rows;
        if (end > first) blend_rect(src, sx, first, w, end - first, dst, x, y + (first - sy));
        return;
    }
#else
    (void)colour;
    (void)ink;
#endif
    SDL_Rect at = {x, y, 0, 0};
    SDL_BlitSurface(src, from, dst, &at);
}

void forget_everything() {
    for (KeptText& e : kept) {
        if (e.surface) SDL_FreeSurface(e.surface);
        e = KeptText{};
    }
    for (DigitStrip& s : strips) {
        for (SDL_Surface* d : s.digits)
            if (d) SDL_FreeSurface(d);
        if (s.scratch) SDL_FreeSurface(s.scratch);
        s = DigitStrip{};
    }
    use_clock = 0;
}

FontSettings font_now() {
    return {game_font, TTF_GetFontStyle(game_font), TTF_GetFontOutline(game_font), TTF_GetFontHinting(game_font),
            TTF_GetFontKerning(game_font)};
}

// Another font, or the same one set to render differently, makes every kept render stale.
void follow_font() {
    const FontSettings now = font_now();
    if (now.font == kept_font.font && now.style == kept_font.style && now.outline == kept_font.outline &&
        now.hinting == kept_font.hinting && now.kerning == kept_font.kerning)
        return;
    forget_everything();
    kept_font = now;
}

uint32_t text_hash(const char* text, uint32_t colour) {
    uint32_t h = 2166136261u ^ colour;
    for (const char* p = text; *p; p++) {
        h ^= (uint8_t)*p;
        h *= 16777619u;
    }
    return h;
}

// The kept render of a text, rendered on first use; null when it cannot be
// rendered. A text too long to keep is rendered for this call only, and *owned
// tells the caller to free it.
SDL_Surface* kept_render(const char* text, uint32_t colour, bool* owned, const Ink** ink) {
    *owned = false;
    *ink = nullptr;
    if (strlen(text) >= (size_t)KEPT_TEXT_BYTES) {
        *owned = true;
        return render(text, colour);
    }
    const uint32_t hash = text_hash(text, colour);
    use_clock++;
    KeptText* victim = &kept[0];
    for (KeptText& e : kept) {
        if (e.surface && e.hash == hash && e.colour == colour && strcmp(e.text, text) == 0) {
            e.last_use = use_clock;
            *ink = &e.ink;
            return e.surface;
        }
        if (victim->surface && (!e.surface || e.last_use < victim->last_use)) victim = &e;
    }
    SDL_Surface* rendered = render(text, colour);
    if (!rendered) return nullptr;
    if (victim->surface) SDL_FreeSurface(victim->surface);
    victim->surface = rendered;
    victim->hash = hash;
    victim->colour = colour;
    victim->last_use = use_clock;
    victim->ink = ink_of(rendered, colour);
    strcpy(victim->text, text);
    *ink = &victim->ink;
    return rendered;
}

bool all_digits(const char* text, size_t* length) {
    size_t n = 0;
    for (; text[n]; n++)
        if (text[n] < '0' || text[n] > '9') return false;
    *length = n;
    return n > 0;
}

// Writes the digits of text side by side into the strip's scratch surface.
void compose_digits(DigitStrip& s, const char* text, size_t n) {
    SDL_LockSurface(s.scratch);
    const size_t row_bytes = (size_t)s.width * 4;
    for (size_t k = 0; k < n; k++) {
        SDL_Surface* d = s.digits[text[k] - '0'];
        SDL_LockSurface(d);
        for (int y = 0; y < s.height; y++)
            memcpy((uint8_t*)s.scratch->pixels + (size_t)y * s.scratch->pitch + k * row_bytes,
                   (const uint8_t*)d->pixels + (size_t)y * d->pitch, row_bytes);
        SDL_UnlockSurface(d);
    }
    SDL_UnlockSurface(s.scratch);
}

bool same_format(const SDL_Surface* a, const SDL_Surface* b) {
    const SDL_PixelFormat* f = a->format;
    const SDL_PixelFormat* g = b->format;
    return f->BytesPerPixel == 4 && g->BytesPerPixel == 4 && f->Rmask == g->Rmask && f->Gmask == g->Gmask &&
           f->Bmask == g->Bmask && f->Amask == g->Amask && f->alpha == g->alpha &&
           (a->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY)) == (b->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY));
}

// Whether the font's own render of text has exactly the pixels the strip puts together.
bool matches_whole_render(DigitStrip& s, const char* text) {
    const size_t n = strlen(text);
    SDL_Surface* whole = render(text, s.colour);
    if (!whole) return false;
    bool same = whole->w == (int)n * s.width && whole->h == s.height && same_format(whole, s.scratch);
    if (same) {
        compose_digits(s, text, n);
        SDL_LockSurface(whole);
        SDL_LockSurface(s.scratch);
        for (int y = 0; y < s.height && same; y++)
            same = memcmp((const uint8_t*)whole->pixels + (size_t)y * whole->pitch,
                          (const uint8_t*)s.scratch->pixels + (size_t)y * s.scratch->pitch, n * s.width * 4) == 0;
        SDL_UnlockSurface(s.scratch);
        SDL_UnlockSurface(whole);
    }
    SDL_FreeSurface(whole);
    return same;
}

// Renders the ten digits and checks that each one owns its cell: one advance
// for all, the glyph inside it, the render exactly one cell wide. Then every
// pair (where kerning or overlap would show) and a few long numbers must match
// whole renders pixel for pixel.
void prepare_strip(DigitStrip& s) {
    s.checked = true;
    s.usable = false;
    for (int d = 0; d < 10; d++) {
        const char one[2] = {(char)('0' + d), '\0'};
        s.digits[d] = render(one, s.colour);
        if (!s.digits[d]) return;
    }
    int advance = -1;
    for (int d = 0; d < 10; d++) {
        int minx, maxx, miny, maxy, a;
        if (TTF_GlyphMetrics(game_font, (Uint16)('0' + d), &minx, &maxx, &miny, &maxy, &a) != 0) return;
        if (advance < 0) advance = a;
        if (a != advance || minx < 0 || maxx > advance) return;
    }
    s.width = advance;
    s.height = s.digits[0]->h;
    if (s.width <= 0 || s.height <= 0) return;
    for (SDL_Surface* d : s.digits)
        if (d->w != s.width || d->h != s.height || !same_format(d, s.digits[0])) return;
    s.ink = ink_of(s.digits[0], s.colour);
    for (SDL_Surface* d : s.digits) s.ink = ink_union(s.ink, ink_of(d, s.colour));
    const SDL_PixelFormat* f = s.digits[0]->format;
    s.scratch = SDL_CreateRGBSurface(SDL_SWSURFACE, s.width * STRIP_MAX_DIGITS, s.height, 32, f->Rmask, f->Gmask,
                                     f->Bmask, f->Amask);
    if (!s.scratch || !same_format(s.scratch, s.digits[0])) return;
    for (int a = 0; a < 10; a++)
        for (int b = 0; b < 10; b++) {
            const char pair[3] = {(char)('0' + a), (char)('0' + b), '\0'};
            if (!matches_whole_render(s, pair)) return;
        }
    for (const char* text : {"0123456789", "9876543210", "000000000000", "888888888888", "147258369036"})
        if (!matches_whole_render(s, text)) return;
    s.usable = true;
}

DigitStrip* strip_for(uint32_t colour) {
    for (DigitStrip& s : strips)
        if (s.checked && s.colour == colour) return &s;
    for (DigitStrip& s : strips)
        if (!s.checked) {
            s.colour = colour;
            prepare_strip(s);
            return &s;
        }
    return nullptr;
}

#if defined(__x86_64__)
// Sixteen pixels at a time; returns how many were done. Vector instructions in
// this encoding also leave the processor's upper register halves clean, which
// the older encoding below needs to run at full speed.
__attribute__((target("avx2"))) int double_row_avx2(const uint16_t* s, uint8_t* row0, uint8_t* row1, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256((const __m256i*)(s + i));
        const __m256i low = _mm256_unpacklo_epi16(v, v);   // pixels 0-3 and 8-11, each twice
        const __m256i high = _mm256_unpackhi_epi16(v, v);  // pixels 4-7 and 12-15
        const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
        const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
        _mm256_storeu_si256((__m256i*)(row0 + 4 * i), first);
        _mm256_storeu_si256((__m256i*)(row0 + 4 * i + 32), second);
        _mm256_storeu_si256((__m256i*)(row1 + 4 * i), first);
        _mm256_storeu_si256((__m256i*)(row1 + 4 * i + 32), second);
    }
    return i;
}
#endif

// One source row doubled into two screen rows: each pixel as a pair of itself
// (both halves hold the same pixel, so byte order does not matter), written
// straight to both rows.
void double_row(const uint16_t* s, uint8_t* row0, uint8_t* row1, int n) {
    int i = 0;
#if defined(__x86_64__)
    if (draw_with_avx2) i = double_row_avx2(s, row0, row1, n);
#endif
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(s + i));
        const __m128i low = _mm_unpacklo_epi16(v, v);
        const __m128i high = _mm_unpackhi_epi16(v, v);
        _mm_storeu_si128((__m128i*)(row0 + 4 * i), low);
        _mm_storeu_si128((__m128i*)(row0 + 4 * i + 16), high);
        _mm_storeu_si128((__m128i*)(row1 + 4 * i), low);
        _mm_storeu_si128((__m128i*)(row1 + 4 * i + 16), high);
    }
#endif
    for (; i < n; i++) {
        const uint32_t pair = (uint32_t)s[i] * 0x10001u;
        memcpy(row0 + 4 * i, &pair, 4);
        memcpy(row1 + 4 * i, &pair, 4);
    }
}

}  // namespace

void draw_text(SDL_Surface* dst, const char* text, int16_t x, int16_t y, uint8_t r, uint8_t g, uint8_t b) {
    if (!game_font || !dst || !text || !*text) return;
    follow_font();
    const uint32_t colour = pack_colour(r, g, b);
    size_t n = 0;
    if (all_digits(text, &n) && n <= (size_t)STRIP_MAX_DIGITS) {
        DigitStrip* s = strip_for(colour);
        if (s && s->usable) {
            compose_digits(*s, text, n);
            SDL_Rect from = {0, 0, (Uint16)(n * s->width), (Uint16)s->height};
            blit_at(s->scratch, &from, dst, x, y, colour, &s->ink);
            return;
        }
    }
    bool owned = false;
    const Ink* ink = nullptr;
    SDL_Surface* rendered = kept_render(text, colour, &owned, &ink);
    if (!rendered) return;
    blit_at(rendered, nullptr, dst, x, y, colour, ink);
    if (owned) SDL_FreeSurface(rendered);
}

void release_text_cache() {
    forget_everything();
    kept_font = FontSettings{};
}

bool own_text_blend(const SDL_Surface* dst, uint8_t r, uint8_t g, uint8_t b) {
#if defined(__x86_64__)
    return own_blend_onto(dst, pack_colour(r, g, b));
#else
    (void)dst, (void)r, (void)g, (void)b;
    return false;
#endif
}

bool numbers_from_digits(uint8_t r, uint8_t g, uint8_t b) {
    if (!game_font) return false;
    follow_font();
    const DigitStrip* s = strip_for(pack_colour(r, g, b));
    return s && s->usable;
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
        double_row((const uint16_t*)src_row, dst_row, dst_row + dst->pitch, w);
        src_row += src->pitch;
        dst_row += 2 * dst->pitch;
    }
    SDL_UnlockSurface(dst);
    SDL_UnlockSurface(src);
}
