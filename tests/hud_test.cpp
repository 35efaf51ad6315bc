// The heads-up display: blend_blit's arithmetic and clipping, the bar, the five numbers and the captions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/startup.h"
#include "core/record.h"
#include "core/text.h"
#include "play/play.h"
#include "support/game_fixture.h"

namespace {

// A 565 surface over our own buffer, with a padded pitch when asked.
struct Surface16 {
    // Owns the memory that the surface draws on. SDL keeps only a pointer to it, so the vector
    // must never be resized while the surface exists.
    std::vector<uint16_t> pixels;
    // Counted in pixels, while SDL wants bytes, hence the doubling in the constructor.
    int pitch;
    SDL_Surface* s;
    // The fill covers the padding too, so a test can tell afterwards whether anything was written
    // there.
    Surface16(int w, int h, int pitch_pixels, uint16_t fill) : pixels((size_t)pitch_pixels * h, fill), pitch(pitch_pixels) {
        s = SDL_CreateRGBSurfaceFrom(pixels.data(), w, h, 16, pitch_pixels * 2, 0xF800, 0x07E0, 0x001F, 0);
    }
    // Frees only SDL's description of the surface; the pixels go with the vector.
    ~Surface16() { SDL_FreeSurface(s); }
    // x may run past the width into the padding, up to pitch - 1, which the clipping test uses.
    uint16_t& at(int x, int y) { return pixels[(size_t)y * pitch + x]; }
};

// Sends a single pixel through the real blend_blit, with 12 as the colour key, and returns what
// the destination holds afterwards.
uint16_t blend_one(uint16_t src, uint16_t dst, int alpha) {
    Surface16 a(1, 1, 1, src), b(1, 1, 1, dst);
    blend_blit(a.s, 0, 0, b.s, 1, 1, 12, SDL_Rect{0, 0, 1, 1}, 1, alpha);
    return b.at(0, 0);
}


}  // namespace

// The expected values follow dst + ((src - dst) * alpha >> 8) for each channel. Going up from 0 to
// 31 at 128, 3968 >> 8 is 15. Going down, -3968 >> 8 is -16, and 31 - 16 is again 15.
TEST(BlendBlit, PerChannelBlendRoundsDown) {
    struct Case {
        uint16_t src, dst;
        int alpha;
        uint16_t out;
    } cases[] = {
        {0xABCD, 0x1234, 0, 0x1234},     // alpha 0: destination unchanged
        {0xABCD, 0x1234, 256, 0xABCD},   // alpha 256: source only
        {0xF800, 0x0000, 128, 0x7800},   // red 0 -> 31 goes half way: 15
        {0x0000, 0xF800, 128, 0x7800},   // and back down: 31 -> 15
        {0x07E0, 0x0000, 128, 0x03E0},   // green 63 -> 31
        {0xFFFF, 0x0000, 128, 0x7BEF},   // white over black: 15, 31, 15
        {0x0000, 0x001F, 1, 0x001E},     // the shift rounds toward minus infinity: 31 -> 30
        {0x001F, 0x0000, 1, 0x0000},
        {0x000C, 0xFFFF, 256, 0xFFFF},   // the colour key 12 is never copied
    };
    for (const Case& c : cases)
        EXPECT_EQ(blend_one(c.src, c.dst, c.alpha), c.out) << std::hex << c.src << " over " << c.dst << " at " << std::dec << c.alpha;
}

TEST(BlendBlit, ClipsAgainstTheDestinationAndUsesRealPitches) {
    Surface16 src(4, 3, 7, 0xFFFF);  // padded rows
    // A marked pixel shows where the source's top row lands: cut off in the first blit, at (7, 3)
    // in the second.
    src.at(1, 0) = 0x0001;
    Surface16 dst(10, 6, 13, 0x0000);
    // Two columns and one row hang off the top-left corner.
    blend_blit(src.s, -2, -1, dst.s, 10, 6, 12, SDL_Rect{0, 0, 4, 3}, 4, 256);
    // Source columns 2 and 3 of rows 1 and 2 are what remains, and they cover (0, 0) to (1, 1).
    // The neighbours at (2, 0) and (0, 2) must stay black.
    EXPECT_EQ(dst.at(0, 0), 0xFFFF);
    EXPECT_EQ(dst.at(1, 0), 0xFFFF);
    EXPECT_EQ(dst.at(2, 0), 0x0000);
    EXPECT_EQ(dst.at(0, 1), 0xFFFF);
    EXPECT_EQ(dst.at(0, 2), 0x0000);
    // Rows are 13 pixels apart but only 10 wide. Writing past the width, or stepping by the width
    // instead of the pitch, would leave marks here.
    for (int y = 0; y < 6; y++)
        for (int x = 10; x < 13; x++) EXPECT_EQ(dst.at(x, y), 0) << "padding " << x << "," << y;
    // Reaching exactly to the last column and row is not cut.
    blend_blit(src.s, 6, 3, dst.s, 10, 6, 12, SDL_Rect{0, 0, 4, 3}, 4, 256);
    // 6 + 4 is 10 and 3 + 3 is 6, so the source's last pixel lands exactly in the far corner.
    EXPECT_EQ(dst.at(9, 5), 0xFFFF);
    EXPECT_EQ(dst.at(7, 3), 0x0001);
}

TEST(BlendBlit, FullyClippedRectanglesCopyNothingAndUnlock) {
    Surface16 src(4, 4, 4, 0xFFFF), dst(8, 8, 8, 0x0000);
    // The first two start one pixel past the right and bottom edges. With a size of 4, -4 ends one
    // pixel before the left or top edge.
    const int16_t places[][2] = {{8, 0}, {0, 8}, {100, 100}, {-4, 0}, {0, -4}, {-30, -30}};
    for (const auto& p : places) {
        blend_blit(src.s, p[0], p[1], dst.s, 8, 8, 12, SDL_Rect{0, 0, 4, 4}, 4, 256);
        for (uint16_t v : dst.pixels) ASSERT_EQ(v, 0) << p[0] << "," << p[1];
        // SDL counts locks in this field, so a return that skips the unlock would leave it above
        // 0.
        EXPECT_EQ(src.s->locked, 0u);
        EXPECT_EQ(dst.s->locked, 0u);
    }
    // A source rectangle larger than the source picture reads only the picture.
    Surface16 small(2, 2, 2, 0x1111);
    // The destination is still all black after the loop, so whatever shows now came from the 2 by
    // 2 picture, although 320 by 22 was asked for.
    blend_blit(small.s, 0, 0, dst.s, 8, 8, 12, SDL_Rect{0, 0, 320, 22}, 320, 256);
    EXPECT_EQ(dst.at(1, 1), 0x1111);
    EXPECT_EQ(dst.at(2, 0), 0x0000);
    EXPECT_EQ(dst.at(0, 2), 0x0000);
}

namespace {

// Each test lets the game draw on the screen, builds the same picture in expected from plain
// draw_text calls, and compares the two. Both start white, so a stray pixel shows up as a
// difference.
class HudTest : public ::testing::Test {
protected:
    GameFixture game;
    // Null until SetUp() gets that far; SDL_FreeSurface accepts null, so TearDown() also works
    // after a failed start.
    SDL_Surface* expected = nullptr;
    uint16_t white = 0;

    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        // Mapped after the start, because the screen and its format exist only then.
        white = (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255);
        expected = create_screen_like_surface(320, 240, SDL_SWSURFACE);
        SDL_FillRect(screen, nullptr, white);
        SDL_FillRect(expected, nullptr, white);
    }
    void TearDown() override { SDL_FreeSurface(expected); }
};

}  // namespace

TEST_F(HudTest, NumbersInTheirFormatsAndPlaces) {
    SDL_Surface* bar = bottom_bar_image;
    // Put back at the end, so the game gets its own picture back before the fixture closes it.
    bottom_bar_image = nullptr;  // the numbers alone, as without the picture
    struct Case {
        int32_t stage, lines, countdown, lives, score;
        // In the order of xs: stage, lines, countdown, lives, score. The widths of 3, 5, 2, 1 and
        // 6 digits are minimums, so 123456 lines and a score of 1234567 are shown whole, not cut.
        const char* texts[5];
    } cases[] = {
        {12, 345, 7, 3, 1234, {"012", "00345", "07", "3", "001234"}},
        {1, 0, 0, 0, 0, {"001", "00000", "00", "0", "000000"}},
        {100, 123456, 99, 1, 1234567, {"100", "123456", "99", "1", "1234567"}},
    };
    const int xs[5] = {18, 80, 164, 216, 270};
    for (const Case& c : cases) {
        record.stage = c.stage;
        record.lines_climbed = c.lines;
        record.countdown = c.countdown;
        record.lives = c.lives;
        record.score = c.score;
        // Both surfaces are wiped for each case, or the digits of the last one would show through.
        SDL_FillRect(screen, nullptr, white);
        SDL_FillRect(expected, nullptr, white);
        draw_hud();
        for (int i = 0; i < 5; i++) draw_text(expected, c.texts[i], (int16_t)xs[i], 226, 0, 0, 0);
        EXPECT_TRUE(same_pixels(screen, expected, 0, 0, 320, 240)) << c.texts[0] << " " << c.texts[4];
    }
    bottom_bar_image = bar;
}

TEST_F(HudTest, BarIsBlendedIntoTheBottomFifteenRows) {
    SDL_Surface* saved = bottom_bar_image;
    // The picture is 22 rows high but is drawn from row 225, so the screen's edge cuts it to 15
    // rows, 225 to 239.
    bottom_bar_image = create_screen_like_surface(320, 22, SDL_SWSURFACE);
    const uint16_t black = 0;
    SDL_FillRect(bottom_bar_image, nullptr, black);
    SDL_LockSurface(bottom_bar_image);
    // 12 is the colour key that blend_blit skips, so the white screen must show through at this
    // one column.
    put_pixel16(bottom_bar_image, 5, 0, 12);  // transparent
    SDL_UnlockSurface(bottom_bar_image);
    record.stage = record.lines_climbed = record.countdown = record.lives = record.score = 0;
    draw_hud();
    // Black blended half way over white: red and blue fall from 31 to 15 and green from 63 to 31,
    // giving 0x7BEF. The masks stop the shifted bits from spilling into the next channel.
    const uint16_t grey = (uint16_t)(((0xF800 >> 1) & 0xF800) | ((0x07E0 >> 1) & 0x07E0) | ((0x001F >> 1) & 0x001F));
    EXPECT_EQ(get_pixel16(screen, 0, 224), white);
    EXPECT_EQ(get_pixel16(screen, 0, 225), grey);
    EXPECT_EQ(get_pixel16(screen, 319, 239), grey);
    EXPECT_EQ(get_pixel16(screen, 5, 225), white);
    SDL_FreeSurface(bottom_bar_image);
    bottom_bar_image = saved;
}

// Skill 7 is neither of the known ones, and its caption must still have the variant and the space
// with nothing after them.
TEST_F(HudTest, ReplayCaptionsNameVariantAndSkill) {
    struct Case {
        int32_t mode, skill;
        const char* line;
    } cases[] = {
        {MODE_ARCADE, SKILL_HARD, "Arcade HARD"},
        {MODE_ARCADE, SKILL_EASY, "Arcade Easy"},
        {MODE_CLASSIC, SKILL_EASY, "Classic Easy"},
        {MODE_ADRENALINE, 7, "Adrenaline "},
    };
    for (const Case& c : cases) {
        record.mode = c.mode;
        record.skill = c.skill;
        SDL_FillRect(screen, nullptr, white);
        SDL_FillRect(expected, nullptr, white);
        draw_replay_overlay();
        draw_text(expected, "Replay - Select key to exit", 0, 0, 0, 0, 0);
        draw_text(expected, c.line, 0, 212, 0, 0, 0);
        EXPECT_TRUE(same_pixels(screen, expected, 0, 0, 320, 240)) << c.line;
    }
}

TEST_F(HudTest, GameOverIsCentred) {
    draw_game_over();
    int w, h;
    measure_text("GAME OVER", &w, &h);
    ASSERT_GT(w, 0);
    // Placed from the measured size, with halves rounded down just as the game has to do it to
    // match pixel for pixel.
    draw_text(expected, "GAME OVER", (int16_t)(160 - w / 2), (int16_t)(120 - h / 2), 0, 0, 0);
    EXPECT_TRUE(same_pixels(screen, expected, 0, 0, 320, 240));
    // And something was drawn, around the middle of the screen.
    int inked = 0;
    // The comparison above would also pass if both surfaces had stayed blank. This counts the
    // drawn pixels and checks that none lies outside the measured box, with a small margin for
    // rounding.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            if (get_pixel16(screen, x, y) != white) {
                inked++;
                EXPECT_LT(std::abs(x - 160), w / 2 + 2);
                EXPECT_LT(std::abs(y - 120), h / 2 + 2);
            }
    EXPECT_GT(inked, 20);
}
