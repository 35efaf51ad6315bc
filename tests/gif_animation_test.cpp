// The GIF animation encoder in this process on made-up frames, read back
// with giflib and composed as a viewer does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation.h"
#include "screen_pixels.h"
#include "support/game_fixture.h"
#include "support/gif_reading.h"

// Frames of few colours come back exactly, through every way a frame is
// stored: the first frame's palette reused, a palette of its own, no change
// at all, a change in one corner pixel, pixels going back to what they were.
TEST(GifAnimation, FramesOfFewColoursDecodeExactly) {
    const int W = 64, H = 48;
    SDL_Surface* format_of = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 16, 0xf800, 0x07e0, 0x001f, 0);
    ASSERT_NE(format_of, nullptr);
    const std::vector<Rgb> colour_of = colour_table(format_of->format);
    SDL_FreeSurface(format_of);
    // A sky of exactly 255 colours: one entry short of full, the last one kept for see-through pixels.
    std::vector<uint16_t> sky(W * H);
    for (int i = 0; i < W * H; i++) sky[i] = (uint16_t)(((i * 255 / (W * H)) << 5) | 0x1f);
    std::vector<std::vector<uint16_t>> frames{sky};
    auto next = [&](auto change) {
        frames.push_back(frames.back());
        change(frames.back());
    };
    auto square = [&](std::vector<uint16_t>& f, int x0, int y0, uint16_t base) {
        for (int y = y0; y < y0 + 6; y++)
            for (int x = x0; x < x0 + 6; x++) f[y * W + x] = (uint16_t)(base + x + y);
    };
    next([&](auto& f) {  // colours of the sky: its palette
        for (int y = 3; y < 9; y++)
            for (int x = 3; x < 9; x++) f[y * W + x] = sky[(x * 7 + y * 13 * W) % (W * H)];
    });
    next([&](auto& f) { square(f, 20, 30, 0xf800); });           // new colours
    next([&](auto&) {});                                          // nothing moves
    next([&](auto& f) { f[W * H - 1] = 0x07e0; });               // one corner pixel
    next([&](auto& f) { f = sky; });                              // everything back
    next([&](auto& f) { f[0] = 0xffff, f[W * H - 1] = 0x0000; });  // two far corners

    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        TempFolder folder;
        const std::string path = folder.path() + "/few.gif";
        GifAnimation gif;
        std::string reason;
        AnimationOptions options;
        options.scale = scale;
        ASSERT_TRUE(gif.open(path, W, H, colour_of, options, reason)) << reason;
        for (const auto& f : frames) ASSERT_TRUE(gif.add(f.data(), 7, reason)) << reason;
        ASSERT_TRUE(gif.close(reason)) << reason;
        EXPECT_GE(gif.counts().global, 1);
        EXPECT_GE(gif.counts().exact, 2);
        EXPECT_EQ(gif.counts().unchanged, 1);
        EXPECT_EQ(gif.counts().reduced, 0);

        DecodedGif d;
        ASSERT_TRUE(decode_gif(path, d, [&](int i, const std::vector<Rgb>& canvas) {
            std::vector<Rgb> want(canvas.size());
            for (int y = 0; y < H * scale; y++)
                for (int x = 0; x < W * scale; x++)
                    want[y * W * scale + x] = colour_of[frames[i][(y / scale) * W + x / scale]];
            EXPECT_TRUE(canvas == want) << "frame " << i;
        })) << d.error;
        EXPECT_EQ(d.delays, std::vector<int>(frames.size(), 7));
    }
}
