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

struct KeptText {
    SDL_Surface* surface;  // null for a free slot
    uint32_t hash;
    uint32_t colour;
    uint64_t last_use;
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

void blit_at(SDL_Surface* src, SDL_Rect* from, SDL_Surface* dst, int16_t x, int16_t y) {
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
SDL_Surface* kept_render(const char* text, uint32_t colour, bool* owned) {
    *owned = false;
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
    strcpy(victim->text, text);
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
            blit_at(s->scratch, &from, dst, x, y);
            return;
        }
    }
    bool owned = false;
    SDL_Surface* rendered = kept_render(text, colour, &owned);
    if (!rendered) return;
    blit_at(rendered, nullptr, dst, x, y);
    if (owned) SDL_FreeSurface(rendered);
}

void release_text_cache() {
    forget_everything();
    kept_font = FontSettings{};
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
