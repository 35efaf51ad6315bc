// The browser build's text raster (web/ttf/text_raster.c, built here under
// other names on the desktop's FreeType) against the desktop's libSDL_ttf:
// the same sizes, glyph boxes and blended pixels for the game font.
#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
// C linkage lets these names match functions compiled from a C file. Both libraries use the opaque
// TTF_Font type, so the compiler cannot tell their fonts apart: a font must only be passed to the
// library that opened it.
int ours_TTF_Init(void);
void ours_TTF_Quit(void);
TTF_Font* ours_TTF_OpenFont(const char* file, int ptsize);
void ours_TTF_CloseFont(TTF_Font* font);
int ours_TTF_GetFontStyle(const TTF_Font* font);
int ours_TTF_GetFontOutline(const TTF_Font* font);
int ours_TTF_GetFontHinting(const TTF_Font* font);
int ours_TTF_GetFontKerning(const TTF_Font* font);
int ours_TTF_FontHeight(const TTF_Font* font);
int ours_TTF_FontAscent(const TTF_Font* font);
int ours_TTF_GlyphMetrics(TTF_Font* font, Uint16 ch, int* minx, int* maxx, int* miny, int* maxy, int* advance);
int ours_TTF_SizeText(TTF_Font* font, const char* text, int* w, int* h);
SDL_Surface* ours_TTF_RenderText_Blended(TTF_Font* font, const char* text, SDL_Color fg);
}

namespace {

const std::string FONT = std::string(SKERROW_MEDIA_DIR) + "/font/Digirtu_.ttf";

// Opens the same font file in both libraries at the point size given by the test parameter. Each
// test gets a new pair of fonts, so nothing carries over from one size or test to the next.
class TextRaster : public ::testing::TestWithParam<int> {
protected:
    // A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        ASSERT_EQ(TTF_Init(), 0);
        ASSERT_EQ(ours_TTF_Init(), 0);
        theirs = TTF_OpenFont(FONT.c_str(), GetParam());
        ours = ours_TTF_OpenFont(FONT.c_str(), GetParam());
        ASSERT_NE(theirs, nullptr) << FONT;
        ASSERT_NE(ours, nullptr) << FONT;
    }
    // Fonts are closed before their libraries quit, because quitting releases the FreeType state
    // the fonts depend on. The null checks cover a SetUp that stopped early.
    void TearDown() override {
        if (theirs) TTF_CloseFont(theirs);
        if (ours) ours_TTF_CloseFont(ours);
        ours_TTF_Quit();
        TTF_Quit();
        SDL_Quit();
    }
    TTF_Font* theirs = nullptr;
    TTF_Font* ours = nullptr;
};

// What the game writes: menus, tables, the HUD's digits, names a player types
// (with Latin-1 letters), and the edge cases of one glyph, spaces and a
// glyph the font lacks.
const char* const TEXTS[] = {
    "Main Menu", "Start Game", "High Scores", "Replay Game", "Slot 0", "Skerrow version 1.0",
    "0123456789", "001718", "Replay - Select key to exit", "Classic Easy", "Adrenaline Hard",
    "AVA Wo Ty LT", "jgpqy_|[]{}", "!\"#$%&'()*+,-./:;<=>?@", "\xc9t\xe9 \xfc\xdf\xf1", "W", ".", " ", "  x  ",
    "a\x7f" "b",
};

TEST_P(TextRaster, FontFiguresAreSdlTtfs) {
    // Nothing has changed a setting since the fonts were opened, so these four lines compare the
    // defaults.
    EXPECT_EQ(ours_TTF_GetFontStyle(ours), TTF_GetFontStyle(theirs));
    EXPECT_EQ(ours_TTF_GetFontOutline(ours), TTF_GetFontOutline(theirs));
    EXPECT_EQ(ours_TTF_GetFontHinting(ours), TTF_GetFontHinting(theirs));
    EXPECT_EQ(ours_TTF_GetFontKerning(ours), TTF_GetFontKerning(theirs));
    EXPECT_EQ(ours_TTF_FontHeight(ours), TTF_FontHeight(theirs));
    EXPECT_EQ(ours_TTF_FontAscent(ours), TTF_FontAscent(theirs));
}

TEST_P(TextRaster, GlyphMetricsAreSdlTtfs) {
    // The range includes 127 to 159, so the two libraries must also agree on codes that are not
    // printable.
    for (int ch = 32; ch < 256; ch++) {
        int a[5], b[5];
        const int ra = TTF_GlyphMetrics(theirs, (Uint16)ch, &a[0], &a[1], &a[2], &a[3], &a[4]);
        const int rb = ours_TTF_GlyphMetrics(ours, (Uint16)ch, &b[0], &b[1], &b[2], &b[3], &b[4]);
        ASSERT_EQ(rb, ra) << "character " << ch;
        // When both calls fail alike there are no figures to compare, and the arrays may be unset.
        if (ra != 0) continue;
        // Figures 0 to 4 in a failure message are minx, maxx, miny, maxy and advance.
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(b[i], a[i]) << "character " << ch << ", figure " << i;
        }
    }
}

TEST_P(TextRaster, SizesAndBlendedPixelsAreSdlTtfs) {
    // White and black look the same with red and blue swapped. The last two colours have unequal
    // channels, so a wrong channel order shows.
    const SDL_Color colours[] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 64, 0, 0}, {17, 200, 99, 0}};
    for (const char* text : TEXTS) {
        // The two sides start from different values, so a size that neither call writes cannot
        // pass as equal.
        int wa = -1, ha = -1, wb = -2, hb = -2;
        ASSERT_EQ(ours_TTF_SizeText(ours, text, &wb, &hb), TTF_SizeText(theirs, text, &wa, &ha)) << text;
        EXPECT_EQ(wb, wa) << text;
        EXPECT_EQ(hb, ha) << text;
        for (const SDL_Color& c : colours) {
            SDL_Surface* a = TTF_RenderText_Blended(theirs, text, c);
            SDL_Surface* b = ours_TTF_RenderText_Blended(ours, text, c);
            // Both renders must succeed or both must fail; if both fail, there are no pixels to
            // compare.
            ASSERT_EQ(b == nullptr, a == nullptr) << text;
            if (!a) continue;
            // Size and depth are fatal checks because the loop below walks both surfaces with a's
            // width and height and reads each pixel as 32 bits.
            ASSERT_EQ(b->w, a->w) << text;
            ASSERT_EQ(b->h, a->h) << text;
            ASSERT_EQ(b->format->BitsPerPixel, a->format->BitsPerPixel) << text;
            EXPECT_EQ(b->format->Amask, a->format->Amask) << text;
            EXPECT_EQ(b->format->Rmask, a->format->Rmask) << text;
            int differing = 0, first = -1;
            for (int y = 0; y < a->h; y++) {
                const Uint32* ra = (const Uint32*)((const Uint8*)a->pixels + y * a->pitch);
                const Uint32* rb = (const Uint32*)((const Uint8*)b->pixels + y * b->pitch);
                // Only the first mismatch sets first, as a row-major index that the message splits
                // again. With a width of 50, a mismatch at x 7, y 3 gives 157, and 157 % 50 = 7,
                // 157 / 50 = 3.
                for (int x = 0; x < a->w; x++)
                    if (ra[x] != rb[x] && differing++ == 0) first = y * a->w + x;
            }
            EXPECT_EQ(differing, 0) << '"' << text << "\" in " << (int)c.r << "," << (int)c.g << "," << (int)c.b
                                    << ": first at (" << first % a->w << ", " << first / a->w << ")";
            SDL_FreeSurface(a);
            SDL_FreeSurface(b);
        }
    }
}

// 14 is the game's size; 9 (the replay viewer's overlay) and 22 show that
// nothing holds by the accident of one size.
INSTANTIATE_TEST_SUITE_P(Sizes, TextRaster, ::testing::Values(9, 14, 22));

}  // namespace
