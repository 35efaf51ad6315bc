// Text drawing and the doubling of the play field.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/text.h"
#include "support/game_fixture.h"

TEST(Text, WhiteTextAppearsInTheTopLeftAndClipsAtEdges) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    // Pixels are compared with white as the screen's own format stores it; the count below passes
    // over every other shade.
    uint16_t white = (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255);
    SDL_FillRect(screen, nullptr, 0);
    draw_text(screen, "HELLO", 0, 0, 255, 255, 255);
    int w, h;
    measure_text("HELLO", &w, &h);
    ASSERT_GT(w, 10);
    ASSERT_GT(h, 5);
    // Both counts rest on the box from measure_text: white inside it proves the text was drawn,
    // white beyond it that the text is larger than measured or misplaced.
    int whites = 0, outside = 0;
    SDL_LockSurface(screen);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            if (get_pixel16(screen, x, y) != white) continue;
            if (x < w && y < h)
                whites++;
            else
                outside++;
        }
    SDL_UnlockSurface(screen);
    EXPECT_GT(whites, 20);
    EXPECT_EQ(outside, 0);
    // Drawn partly off every edge: clipped, not shifted, and no crash.
    SDL_FillRect(screen, nullptr, 0);
    draw_text(screen, "HELLO", -20, -5, 255, 255, 255);
    draw_text(screen, "HELLO", 300, 230, 255, 255, 255);
    draw_text(screen, "HELLO", -32000, 32000, 255, 255, 255);
    draw_text(screen, "", 10, 10, 255, 255, 255);
    SDL_LockSurface(screen);
    // The second text starts at (300, 230), so only its top left part fits into this corner of 20
    // by 10 pixels.
    int right_edge = 0;
    for (int y = 230; y < 240; y++)
        for (int x = 300; x < 320; x++) right_edge += get_pixel16(screen, x, y) == white;
    SDL_UnlockSurface(screen);
    EXPECT_GT(right_edge, 0);
}

TEST(Text, DoublingCopiesEveryPixelToA2x2Block) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    SDL_LockSurface(play_surface);
    // The pattern gives every pixel its own value: two could only be equal 7 columns and 131 rows
    // apart, and there are just 120 rows. The largest, 21663, still fits 16 bits, so a pixel
    // copied from the wrong place cannot go unnoticed.
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) put_pixel16(play_surface, x, y, (uint16_t)(x * 131 + y * 7 + 1));
    SDL_UnlockSurface(play_surface);
    SDL_Rect r = {0, 0, 160, 120};
    blit_doubled(screen, play_surface, &r);
    SDL_LockSurface(screen);
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) {
            // Pixel (159, 119) must fill columns 318 and 319 of rows 238 and 239, so the blocks
            // cover the whole 320 by 240 screen.
            uint16_t v = (uint16_t)(x * 131 + y * 7 + 1);
            ASSERT_EQ(get_pixel16(screen, 2 * x, 2 * y), v);
            ASSERT_EQ(get_pixel16(screen, 2 * x + 1, 2 * y), v);
            ASSERT_EQ(get_pixel16(screen, 2 * x, 2 * y + 1), v);
            ASSERT_EQ(get_pixel16(screen, 2 * x + 1, 2 * y + 1), v);
        }
    SDL_UnlockSurface(screen);
}
