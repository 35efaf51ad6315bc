// The pages' font is the desktop's cut down to its Latin-1 letters. Every
// letter, at every size the game and its tools draw text in and around them,
// must come out of it as from the whole font: the same metrics, the same
// pixels in both kinds of render, and a line of text the same width.
//
// Usage: font_letters WHOLE.ttf LETTERS.ttf
#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>

#include <cstdio>
#include <cstring>

namespace {

// Two surfaces match only if both exist and agree in size, pixel depth and every visible byte. Two
// null surfaces count as a mismatch, so a letter that neither font can render is still reported.
bool same_pixels(SDL_Surface* a, SDL_Surface* b) {
    if (!a || !b || a->w != b->w || a->h != b->h || a->format->BytesPerPixel != b->format->BytesPerPixel) return false;
    SDL_LockSurface(a);
    SDL_LockSurface(b);
    bool same = true;
    // Each row starts at its own surface's pitch and only width times bytes per pixel is compared,
    // because the padding at the end of a row holds no picture and may differ.
    for (int y = 0; y < a->h && same; y++)
        same = memcmp((const char*)a->pixels + y * a->pitch, (const char*)b->pixels + y * b->pitch,
                      (size_t)a->w * a->format->BytesPerPixel) == 0;
    SDL_UnlockSurface(a);
    SDL_UnlockSurface(b);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: font_letters WHOLE.ttf LETTERS.ttf\n");
        return 2;
    }
    // No SDL subsystem is started: the renders go to software surfaces in memory, so no display is
    // needed. Exit code 2 means the comparison never began, while 1 means a font did not open or
    // something differed.
    if (SDL_Init(0) != 0 || TTF_Init() != 0) return 2;
    int differences = 0, letters = 0;
    const SDL_Color white = {255, 255, 255, 0};
    for (int points = 6; points <= 28; points++) {
        TTF_Font* whole = TTF_OpenFont(argv[1], points);
        TTF_Font* cut = TTF_OpenFont(argv[2], points);
        if (!whole || !cut) {
            fprintf(stderr, "font_letters: cannot open the fonts at %d points\n", points);
            return 1;
        }
        // These figures belong to the font as a whole, so they are checked once per size, outside
        // the letter loop.
        if (TTF_FontHeight(whole) != TTF_FontHeight(cut) || TTF_FontAscent(whole) != TTF_FontAscent(cut) ||
            TTF_FontDescent(whole) != TTF_FontDescent(cut) || TTF_FontLineSkip(whole) != TTF_FontLineSkip(cut)) {
            printf("FAIL: %d points: the font's height differs\n", points);
            differences++;
        }
        for (int c = 0x20; c <= 0xFF; c++) {
            // Skips the control codes 0x7F to 0x9F. That leaves 95 + 96 = 191 characters at each
            // size.
            if (c > 0x7E && c < 0xA0) continue;
            // Counts a character again at each size, so a full run ends with 191 * 23 = 4393.
            letters++;
            int m1[5], m2[5];
            const int r1 = TTF_GlyphMetrics(whole, (Uint16)c, &m1[0], &m1[1], &m1[2], &m1[3], &m1[4]);
            const int r2 = TTF_GlyphMetrics(cut, (Uint16)c, &m2[0], &m2[1], &m2[2], &m2[3], &m2[4]);
            // The order matters: m1 and m2 are compared only when both calls succeeded, since a
            // failed call may leave them unset.
            if (r1 != 0 || r2 != 0 || memcmp(m1, m2, sizeof m1) != 0) {
                printf("FAIL: U+%04X at %d points: metrics differ\n", c, points);
                differences++;
            }
            // The render call takes a zero-terminated string, so the single letter is followed by
            // 0.
            const Uint16 text[2] = {(Uint16)c, 0};
            for (int blended = 0; blended < 2; blended++) {
                SDL_Surface* a = blended ? TTF_RenderUNICODE_Blended(whole, text, white)
                                         : TTF_RenderUNICODE_Solid(whole, text, white);
                SDL_Surface* b =
                    blended ? TTF_RenderUNICODE_Blended(cut, text, white) : TTF_RenderUNICODE_Solid(cut, text, white);
                if (!same_pixels(a, b)) {
                    printf("FAIL: U+%04X at %d points: %s render differs\n", c, points, blended ? "blended" : "solid");
                    differences++;
                }
                // SDL_FreeSurface accepts null, so a failed render needs no separate path here.
                SDL_FreeSurface(a);
                SDL_FreeSurface(b);
            }
        }
        // One-letter strings cannot show spacing between neighbours. This line adds pairs such as
        // AV, WA and Tj, where any kerning would change the width or the pixels.
        const char* line = "Replay - Select key to exit  Classic Easy HARD 0123456789 AVAWAY Tj";
        SDL_Surface* a = TTF_RenderText_Blended(whole, line, white);
        SDL_Surface* b = TTF_RenderText_Blended(cut, line, white);
        if (!same_pixels(a, b)) {
            printf("FAIL: a line at %d points differs\n", points);
            differences++;
        }
        SDL_FreeSurface(a);
        SDL_FreeSurface(b);
        TTF_CloseFont(whole);
        TTF_CloseFont(cut);
    }
    printf("%d letters at 23 sizes, %d differences\n", letters, differences);
    TTF_Quit();
    SDL_Quit();
    return differences == 0 ? 0 : 1;
}
