/* The part of SDL_ttf 2.0.11 the game and its replay tool call, on FreeType, for
 * the browser build: the archive serves no source of sdl-ttf2.0 here. Sizes,
 * glyph boxes and blended renders follow 2.0.11 rule for rule so that every
 * text pixel is the desktop's; tests/web_text_raster_test.cpp holds this file
 * to the desktop's libSDL_ttf. The desktop build never uses it. */
#include <SDL/SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_IDS_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The desktop test builds it beside the real library under other names. */
#ifdef TEXT_RASTER_PREFIX
#define TTF_NAME(n) ours_TTF_##n
/* SDL_ttf.h is left out in this branch, so the type and constants the code below relies on are
   declared here. */
typedef struct _TTF_Font TTF_Font;
#define TTF_STYLE_NORMAL 0x00
#define TTF_STYLE_BOLD 0x01
#define TTF_STYLE_ITALIC 0x02
#define TTF_HINTING_NORMAL 0
#else
#include <SDL/SDL_ttf.h>
#define TTF_NAME(n) TTF_##n
#endif

/* Both turn FreeType's 26.6 fixed-point values into whole pixels. The mask rounds towards minus
   infinity before dividing: FT_FLOOR(-10) gives -1 where plain division would give 0, and
   FT_CEIL(65) gives 2. */
#define FT_FLOOR(X) (((X) & -64) / 64)
#define FT_CEIL(X) ((((X) + 63) & -64) / 64)

/* Separate bits, combined in a caller's want and in Glyph.stored, so that measuring text never has
   to render it. */
#define CACHED_METRICS 0x10
#define CACHED_PIXMAP 0x02

/* One cache slot. The metrics and the pixmap count only when their bit is set in stored;
   pixmap.buffer is the slot's own heap copy, one byte of coverage per pixel. */
typedef struct {
    int stored;
    FT_UInt index;
    FT_Bitmap pixmap;
    int minx, maxx, miny, maxy;
    int yoffset;
    int advance;
    /* The character code held by the slot, 0 while it is empty. */
    Uint16 cached;
} Glyph;

struct _TTF_Font {
    FT_Face face;
    /* The whole file: FreeType reads a face from memory without a call into
     * the page's file system for each of its many small reads. */
    FT_Byte *file_bytes;
    int height, ascent, descent;
    int face_style, style;
    int kerning;
    int glyph_overhang;
    /* The slot find_glyph chose last. It points into cache, so the next lookup may refill what it
       points to. */
    Glyph *current;
    Glyph cache[257];
};

static FT_Library library;
static int init_count;

/* Only a face without its own bold is thickened, and the game's font has none. */
static int embolden(const TTF_Font *font) {
    return (font->style & TTF_STYLE_BOLD) && !(font->face_style & TTF_STYLE_BOLD);
}

int TTF_NAME(Init)(void) {
    if (init_count == 0 && FT_Init_FreeType(&library) != 0) {
        SDL_SetError("Couldn't init FreeType engine");
        return -1;
    }
    /* Reached only once the library is up, so a failed first call leaves the count at 0 and may be
       tried again. */
    ++init_count;
    return 0;
}

int TTF_NAME(WasInit)(void) { return init_count; }

void TTF_NAME(Quit)(void) {
    /* Only the Quit that matches the first Init releases FreeType. That also destroys any face
       still open, so fonts must be closed before it. */
    if (init_count && --init_count == 0) FT_Done_FreeType(library);
}

TTF_Font *TTF_NAME(OpenFont)(const char *file, int ptsize) {
    if (!init_count) {
        SDL_SetError("Library not initialized");
        return NULL;
    }
    TTF_Font *font = (TTF_Font *)calloc(1, sizeof *font);
    if (!font) {
        SDL_OutOfMemory();
        return NULL;
    }
    FILE *in = fopen(file, "rb");
    /* Stays -1 unless the file opens and seeks. Failure at any step up to the read leaves
       file_bytes NULL, which calloc set, and the single check below handles them all. */
    long size = -1;
    if (in && fseek(in, 0, SEEK_END) == 0) size = ftell(in);
    if (size > 0 && fseek(in, 0, SEEK_SET) == 0) font->file_bytes = (FT_Byte *)malloc((size_t)size);
    if (font->file_bytes && fread(font->file_bytes, 1, (size_t)size, in) != (size_t)size) {
        free(font->file_bytes);
        font->file_bytes = NULL;
    }
    if (in) fclose(in);
    if (!font->file_bytes || FT_New_Memory_Face(library, font->file_bytes, size, 0, &font->face) != 0) {
        SDL_SetError("Couldn't load font file");
        free(font->file_bytes);
        free(font);
        return NULL;
    }
    FT_Face face = font->face;
    /* Takes the first charmap in the font's own order that fits any of these pairs; the order of
       the tests gives no preference. If none fits, the charmap FreeType selected on opening stays. */
    for (int i = 0; i < face->num_charmaps; i++) {
        FT_CharMap charmap = face->charmaps[i];
        if ((charmap->platform_id == 3 && charmap->encoding_id == 1) ||
            (charmap->platform_id == 3 && charmap->encoding_id == 0) ||
            (charmap->platform_id == 2 && charmap->encoding_id == 1) || charmap->platform_id == 0) {
            FT_Set_Charmap(face, charmap);
            break;
        }
    }
    /* The size is in 64ths of a point. With both resolutions 0 FreeType assumes 72 dpi, so one
       point is one pixel. */
    if (!FT_IS_SCALABLE(face) || FT_Set_Char_Size(face, 0, ptsize * 64, 0, 0) != 0) {
        SDL_SetError("Couldn't set font size");
        FT_Done_Face(face);
        free(font->file_bytes);
        free(font);
        return NULL;
    }
    /* Multiplying font units by this scale gives 26.6 pixels. The descender is normally negative,
       so an ascent of 12 and a descent of -3 make a height of 12 + 3 + 1 = 16. */
    FT_Fixed scale = face->size->metrics.y_scale;
    font->ascent = FT_CEIL(FT_MulFix(face->ascender, scale));
    font->descent = FT_CEIL(FT_MulFix(face->descender, scale));
    font->height = font->ascent - font->descent + 1;
    font->face_style = TTF_STYLE_NORMAL;
    if (face->style_flags & FT_STYLE_FLAG_BOLD) font->face_style |= TTF_STYLE_BOLD;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC) font->face_style |= TTF_STYLE_ITALIC;
    font->style = font->face_style;
    font->kerning = 1;
    /* Extra columns for synthetic bold: 2 at 24 pixels per em, and none below 10. */
    font->glyph_overhang = face->size->metrics.y_ppem / 10;
    return font;
}

/* Empties a slot for reuse. The old metrics stay in place but are not read while stored is 0, and
   freeing a NULL buffer does nothing. */
static void flush_glyph(Glyph *glyph) {
    glyph->stored = 0;
    glyph->index = 0;
    free(glyph->pixmap.buffer);
    glyph->pixmap.buffer = NULL;
    glyph->cached = 0;
}

void TTF_NAME(CloseFont)(TTF_Font *font) {
    if (!font) return;
    for (int i = 0; i < 257; i++) flush_glyph(&font->cache[i]);
    /* The face reads from file_bytes for as long as it lives, so it must go before them. */
    FT_Done_Face(font->face);
    free(font->file_bytes);
    free(font);
}

/* Adds to the slot whichever wanted parts it lacks; a slot that already has metrics can gain its
   pixmap later. */
static FT_Error load_glyph(TTF_Font *font, Uint16 ch, Glyph *cached, int want) {
    FT_Face face = font->face;
    if (!cached->index) cached->index = FT_Get_Char_Index(face, ch);
    /* Needed even when the metrics are cached: a face has one glyph slot, and another character
       may have been loaded into it since. */
    FT_Error error = FT_Load_Glyph(face, cached->index, FT_LOAD_DEFAULT);
    if (error) return error;
    FT_GlyphSlot glyph = face->glyph;
    FT_Glyph_Metrics *metrics = &glyph->metrics;

    if ((want & CACHED_METRICS) && !(cached->stored & CACHED_METRICS)) {
        /* Bearings round down and sizes round up: a bearing of 90 and a width of 500 give minx 1
           and maxx 1 + 8 = 9. */
        cached->minx = FT_FLOOR(metrics->horiBearingX);
        cached->maxx = cached->minx + FT_CEIL(metrics->width);
        cached->maxy = FT_FLOOR(metrics->horiBearingY);
        cached->miny = cached->maxy - FT_CEIL(metrics->height);
        /* The glyph's top row, counted down from the top of the text: ascent 12 and maxy 9 give 3.
           It is negative for a glyph taller than the ascent. */
        cached->yoffset = font->ascent - cached->maxy;
        cached->advance = FT_CEIL(metrics->horiAdvance);
        if (embolden(font)) cached->maxx += font->glyph_overhang;
        cached->stored |= CACHED_METRICS;
    }

    if ((want & CACHED_PIXMAP) && !(cached->stored & CACHED_PIXMAP)) {
        error = FT_Render_Glyph(glyph, FT_RENDER_MODE_NORMAL);
        if (error) return error;
        const FT_Bitmap *src = &glyph->bitmap;
        FT_Bitmap *dst = &cached->pixmap;
        /* Copies the description only. Packed formats have their pitch widened next, since the
           cached copy spends a whole byte on each pixel. */
        memcpy(dst, src, sizeof *dst);
        if (src->pixel_mode == FT_PIXEL_MODE_MONO)
            dst->pitch *= 8;
        else if (src->pixel_mode == FT_PIXEL_MODE_GRAY2)
            dst->pitch *= 4;
        else if (src->pixel_mode == FT_PIXEL_MODE_GRAY4)
            dst->pitch *= 2;
        if (embolden(font)) {
            dst->pitch += font->glyph_overhang;
            dst->width += font->glyph_overhang;
        }
        /* The copied pointer belongs to FreeType's slot. Clearing it keeps flush_glyph from
           freeing that memory if the allocation below fails or is skipped. */
        dst->buffer = NULL;
        if (dst->rows != 0) {
            /* Zeroed memory leaves the extra bold columns blank until the thickening pass. */
            dst->buffer = (unsigned char *)calloc((size_t)dst->pitch, dst->rows);
            if (!dst->buffer) return FT_Err_Out_Of_Memory;
            for (unsigned i = 0; i < src->rows; i++) {
                const unsigned char *s = src->buffer + i * src->pitch;
                unsigned char *d = dst->buffer + i * dst->pitch;
                if (src->pixel_mode == FT_PIXEL_MODE_MONO) {
                    /* Eight pixels per byte, highest bit first: 0xA0 becomes FF 00 FF and then
                       five zeros. */
                    for (int j = 0; j < src->pitch; j++)
                        for (int k = 0; k < 8; k++) *d++ = (s[j] & (0x80 >> k)) ? 0xFF : 0x00;
                } else if (src->pixel_mode == FT_PIXEL_MODE_GRAY2) {
                    /* Multiplying by 0x55 spreads 0 to 3 over the full range: 2 becomes 0xAA and 3
                       becomes 0xFF. */
                    for (int j = 0; j < src->pitch; j++)
                        for (int k = 0; k < 4; k++) *d++ = (unsigned char)(((s[j] >> (6 - 2 * k)) & 0x03) * 0x55);
                } else if (src->pixel_mode == FT_PIXEL_MODE_GRAY4) {
                    for (int j = 0; j < src->pitch; j++) {
                        *d++ = (unsigned char)(((s[j] & 0xF0) >> 4) * 0x11);
                        *d++ = (unsigned char)((s[j] & 0x0F) * 0x11);
                    }
                } else {
                    memcpy(d, s, (size_t)src->pitch);
                }
            }
        }
        if (embolden(font) && dst->buffer) {
            for (unsigned row = 0; row < dst->rows; row++) {
                unsigned char *pixmap = dst->buffer + row * dst->pitch;
                /* Each pass adds every pixel's left neighbour to it, going from right to left so
                   that the neighbour is still unchanged. One pass turns 0, 200, 100, 0 into 0,
                   200, 255, 100. */
                for (int offset = 1; offset <= font->glyph_overhang; offset++)
                    for (int col = dst->width - 1; col > 0; col--) {
                        int pixel = pixmap[col] + pixmap[col - 1];
                        pixmap[col] = (unsigned char)(pixel > 0xFF ? 0xFF : pixel);
                    }
            }
        }
        cached->stored |= CACHED_PIXMAP;
    }
    /* Set only on success. After a failure in a freshly flushed slot the code stays 0, so the next
       lookup of a non-zero character starts again. */
    cached->cached = ch;
    return 0;
}

static FT_Error find_glyph(TTF_Font *font, Uint16 ch, int want) {
    /* Each code has one possible slot and evicts whatever else is there. Latin-1 codes never
       collide, but 300 shares slot 43 with code 43. */
    font->current = &font->cache[ch % 257];
    if (font->current->cached != ch) flush_glyph(font->current);
    if ((font->current->stored & want) != want) return load_glyph(font, ch, font->current, want);
    return 0;
}

int TTF_NAME(GetFontStyle)(const TTF_Font *font) { return font->style; }
int TTF_NAME(GetFontOutline)(const TTF_Font *font) { (void)font; return 0; }
int TTF_NAME(GetFontHinting)(const TTF_Font *font) { (void)font; return TTF_HINTING_NORMAL; }
int TTF_NAME(GetFontKerning)(const TTF_Font *font) { return font->kerning; }
int TTF_NAME(FontHeight)(const TTF_Font *font) { return font->height; }
int TTF_NAME(FontAscent)(const TTF_Font *font) { return font->ascent; }

int TTF_NAME(GlyphMetrics)(TTF_Font *font, Uint16 ch, int *minx, int *maxx, int *miny, int *maxy, int *advance) {
    if (find_glyph(font, ch, CACHED_METRICS) != 0) {
        SDL_SetError("Couldn't find glyph");
        return -1;
    }
    const Glyph *g = font->current;
    if (minx) *minx = g->minx;
    if (maxx) *maxx = g->maxx + (embolden(font) ? font->glyph_overhang : 0);
    if (miny) *miny = g->miny;
    if (maxy) *maxy = g->maxy;
    if (advance) *advance = g->advance + (embolden(font) ? font->glyph_overhang : 0);
    return 0;
}

/* Latin-1 bytes are their own code points: the UTF-8 and UCS-2 round trip of
 * TTF_RenderText gives them back unchanged. */
static Uint16 *latin1_to_ucs2(const char *text) {
    size_t n = strlen(text);
    Uint16 *out = (Uint16 *)malloc((n + 1) * sizeof *out);
    if (!out) return NULL;
    /* Without the cast a signed char would extend its sign, and 0xE9 would become 0xFFE9. */
    for (size_t i = 0; i < n; i++) out[i] = (unsigned char)text[i];
    out[n] = 0;
    return out;
}

/* Walks the pen along the baseline and tracks the box around all glyphs. render_blended moves its
   pen by the same kerning, advance and overhang, so a change here must be made there too. */
static int size_ucs2(TTF_Font *font, const Uint16 *text, int *w, int *h) {
    int minx = 0, maxx = 0, miny = 0, maxy = 0, x = 0;
    FT_UInt prev_index = 0;
    const int use_kerning = FT_HAS_KERNING(font->face) && font->kerning;
    for (const Uint16 *ch = text; *ch; ++ch) {
        FT_Error error = find_glyph(font, *ch, CACHED_METRICS);
        if (error) {
            SDL_SetError("Couldn't find glyph");
            return -1;
        }
        const Glyph *glyph = font->current;
        /* Index 0 is the font's missing glyph, which takes no part in kerning; prev_index is also
           0 before the first character. */
        if (use_kerning && prev_index && glyph->index) {
            FT_Vector delta;
            FT_Get_Kerning(font->face, prev_index, glyph->index, FT_KERNING_DEFAULT, &delta);
            x += delta.x >> 6;
        }
        /* A glyph reaching left of the start makes minx negative, which widens the result.
           render_blended makes the matching shift to the right. */
        int z = x + glyph->minx;
        if (minx > z) minx = z;
        if (embolden(font)) x += font->glyph_overhang;
        /* A glyph may reach past its advance: with advance 7 and maxx 9 the edge is 9 pixels on,
           though the pen moves only 7. */
        z = x + (glyph->advance > glyph->maxx ? glyph->advance : glyph->maxx);
        if (maxx < z) maxx = z;
        x += glyph->advance;
        if (glyph->miny < miny) miny = glyph->miny;
        if (glyph->maxy > maxy) maxy = glyph->maxy;
        prev_index = glyph->index;
    }
    (void)maxy;
    if (w) *w = maxx - minx;
    if (h) {
        *h = font->ascent - miny;
        /* Glyphs without deep descenders still get the full font height, so lines of text share
           one height unless a glyph hangs lower. */
        if (*h < font->height) *h = font->height;
    }
    return 0;
}

int TTF_NAME(SizeText)(TTF_Font *font, const char *text, int *w, int *h) {
    Uint16 *ucs2 = latin1_to_ucs2(text);
    if (!ucs2) {
        SDL_OutOfMemory();
        return -1;
    }
    int status = size_ucs2(font, ucs2, w, h);
    free(ucs2);
    return status;
}

static SDL_Surface *render_blended(TTF_Font *font, const Uint16 *text, SDL_Color fg) {
    int width, height;
    /* The status is tested first because width is unset after a failure. Empty text measures 0
       wide and so returns NULL here, while SizeText accepts it. */
    if (size_ucs2(font, text, &width, &height) < 0 || !width) {
        SDL_SetError("Text has zero width");
        return NULL;
    }
    SDL_Surface *textbuf =
        SDL_AllocSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    if (!textbuf) return NULL;
    Uint32 *dst_check = (Uint32 *)textbuf->pixels + textbuf->pitch / 4 * textbuf->h;
    const int use_kerning = FT_HAS_KERNING(font->face) && font->kerning;
    const Uint32 pixel = ((Uint32)fg.r << 16) | ((Uint32)fg.g << 8) | fg.b;
    /* Every pixel starts in the text colour with alpha 0. Glyphs then add only alpha, so soft
       edges keep the pure colour. */
    SDL_FillRect(textbuf, NULL, pixel);
    int xstart = 0;
    FT_UInt prev_index = 0;
    for (const Uint16 *ch = text; *ch; ++ch) {
        if (find_glyph(font, *ch, CACHED_METRICS | CACHED_PIXMAP) != 0) {
            SDL_FreeSurface(textbuf);
            return NULL;
        }
        const Glyph *glyph = font->current;
        /* FreeType can report a pixmap wider than the glyph's box. */
        int glyph_width = (int)glyph->pixmap.width;
        if (glyph_width > glyph->maxx - glyph->minx) glyph_width = glyph->maxx - glyph->minx;
        if (use_kerning && prev_index && glyph->index) {
            FT_Vector delta;
            FT_Get_Kerning(font->face, prev_index, glyph->index, FT_KERNING_DEFAULT, &delta);
            xstart += delta.x >> 6;
        }
        /* With minx -2 the pen starts at 2, so the first glyph's leftmost column lands on column 0
           instead of before the row. */
        if (ch == text && glyph->minx < 0) xstart -= glyph->minx;
        for (int row = 0; row < (int)glyph->pixmap.rows; ++row) {
            if (row + glyph->yoffset < 0 || row + glyph->yoffset >= textbuf->h) continue;
            Uint32 *dst = (Uint32 *)textbuf->pixels + (row + glyph->yoffset) * textbuf->pitch / 4 + xstart + glyph->minx;
            const Uint8 *src = glyph->pixmap.buffer + glyph->pixmap.pitch * row;
            for (int col = glyph_width; col > 0 && dst < dst_check; --col) {
                /* Coverage becomes alpha and is merged by OR where glyphs overlap: 0x80 over 0x40
                   gives 0xC0. */
                Uint32 alpha = *src++;
                *dst++ |= pixel | (alpha << 24);
            }
        }
        xstart += glyph->advance;
        if (embolden(font)) xstart += font->glyph_overhang;
        prev_index = glyph->index;
    }
    return textbuf;
}

/* Takes Latin-1 text. The caller owns the returned surface and must free it; NULL means failure or
   zero width. */
SDL_Surface *TTF_NAME(RenderText_Blended)(TTF_Font *font, const char *text, SDL_Color fg) {
    Uint16 *ucs2 = latin1_to_ucs2(text);
    if (!ucs2) {
        SDL_OutOfMemory();
        return NULL;
    }
    SDL_Surface *surface = render_blended(font, ucs2, fg);
    free(ucs2);
    return surface;
}
