// Clipped line drawing: the outcode clipper's rounding rules, Bresenham patterns and real row pitches.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "shapes/lines.h"

namespace {

struct ClipCase {
    const char* what;
    int32_t x1, y1, x2, y2;
    bool drawn;
    int32_t cx1, cy1, cx2, cy2;
};

using Pixels = std::set<std::pair<int, int>>;

// Draws into a 320x240 buffer with the given pitch and returns the set pixels.
Pixels draw_into(int pitch, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    std::vector<uint16_t> buf((size_t)pitch * 240, 0);
    draw_line(x1, y1, x2, y2, 0xBEEF, buf.data(), pitch);
    Pixels out;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < pitch; x++)
            if (buf[(size_t)y * pitch + x] == 0xBEEF) out.insert({x, y});
    return out;
}

}  // namespace

TEST(ClipLine, WorkedExamples) {
    const ClipCase cases[] = {
        {"inside", 5, 6, 300, 200, true, 5, 6, 300, 200},
        {"across the screen", -10, 50, 330, 50, true, 0, 50, 319, 50},
        {"both above", 10, -5, 200, -1, false, 0, 0, 0, 0},
        {"both left", -5, 10, -1, 200, false, 0, 0, 0, 0},
        {"north-west corner in", -20, -20, 10, 10, true, 0, 0, 10, 10},
        {"passes the corner", -50, 20, 20, -50, false, 0, 0, 0, 0},
        {"passes the corner reversed", 20, -50, -50, 20, false, 0, 0, 0, 0},
        // First point: -1 rounds up to 0 and the segment stays; as second point it is cut off.
        {"first point rounds", -11, 11, 10, -12, true, 0, 0, 0, 0},
        {"second point does not round", 10, -12, -11, 11, false, 0, 0, 0, 0},
        {"corner falls back to the side", -30, -30, 5, 100, true, 0, 81, 5, 100},
        {"south-east", 300, 230, 340, 250, true, 300, 230, 318, 239},
        {"east", 310, 100, 330, 130, true, 310, 100, 319, 114},
        {"south", 100, 230, 130, 260, true, 100, 230, 109, 239},
        {"north-east", 330, -10, 300, 20, true, 319, 1, 300, 20},
    };
    for (const ClipCase& c : cases) {
        int32_t x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        int result = clip_line(x1, y1, x2, y2);
        EXPECT_EQ(result, c.drawn ? 1 : 0) << c.what;
        if (c.drawn) {
            EXPECT_EQ(x1, c.cx1) << c.what;
            EXPECT_EQ(y1, c.cy1) << c.what;
            EXPECT_EQ(x2, c.cx2) << c.what;
            EXPECT_EQ(y2, c.cy2) << c.what;
        } else {
            // A rejected segment leaves its end points alone.
            EXPECT_EQ(x1, c.x1) << c.what;
            EXPECT_EQ(y1, c.y1) << c.what;
            EXPECT_EQ(x2, c.x2) << c.what;
            EXPECT_EQ(y2, c.y2) << c.what;
        }
    }
}

TEST(ClipLine, FarEndPointsDoNotOverflow) {
    int32_t x1 = -2000000000, y1 = 120, x2 = 2000000000, y2 = 120;
    ASSERT_EQ(clip_line(x1, y1, x2, y2), 1);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(x2, 319);
    EXPECT_EQ(y1, 120);
    EXPECT_EQ(y2, 120);
}

TEST(DrawLine, PixelPatterns) {
    EXPECT_EQ(draw_into(320, 0, 0, 3, 1), (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(draw_into(320, 3, 1, 0, 0), (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    EXPECT_EQ(draw_into(320, 7, 9, 7, 9), (Pixels{{7, 9}}));
    // Steep: one pixel per row; a tie takes the minor step.
    EXPECT_EQ(draw_into(320, 0, 0, 1, 3), (Pixels{{0, 0}, {0, 1}, {1, 2}, {1, 3}}));
    Pixels diagonal = draw_into(320, 10, 20, 4, 14);
    EXPECT_EQ(diagonal.size(), 7u);
    for (int i = 0; i <= 6; i++) EXPECT_TRUE(diagonal.count({4 + i, 14 + i})) << i;
    // Both end points are included whatever the direction.
    Pixels back = draw_into(320, 319, 239, 0, 200);
    EXPECT_EQ(back.size(), 320u);
    EXPECT_TRUE(back.count({319, 239}));
    EXPECT_TRUE(back.count({0, 200}));
}

TEST(DrawLine, RowsFollowTheGivenPitch) {
    // A padded surface: 352 pixels per row for a 320-pixel picture.
    Pixels p = draw_into(352, 2, 3, 2, 5);
    EXPECT_EQ(p, (Pixels{{2, 3}, {2, 4}, {2, 5}}));
}

TEST(DrawPolyline, ClipsEverySegmentAndUsesTheSurfacePitch) {
    std::vector<uint16_t> buf(400 * 240, 0);
    SDL_Surface* s = SDL_CreateRGBSurfaceFrom(buf.data(), 320, 240, 16, 800, 0xF800, 0x07E0, 0x001F, 0);
    ASSERT_NE(s, nullptr);
    const ScreenPoint pts[] = {{-10, 5}, {5, 5}, {5, 300}, {-40, -40}};
    draw_polyline(s, pts, 4, 0x1234);
    auto at = [&](int x, int y) { return buf[(size_t)y * 400 + x]; };
    EXPECT_EQ(at(0, 5), 0x1234);
    EXPECT_EQ(at(5, 5), 0x1234);
    EXPECT_EQ(at(5, 239), 0x1234);
    EXPECT_EQ(at(5, 100), 0x1234);
    // Nothing was written into the padding beyond column 319.
    for (int y = 0; y < 240; y++)
        for (int x = 320; x < 400; x++) ASSERT_EQ(at(x, y), 0) << x << "," << y;
    // One point or none draws nothing.
    std::fill(buf.begin(), buf.end(), 0);
    draw_polyline(s, pts, 1, 0x1234);
    draw_polyline(s, pts, 0, 0x1234);
    for (uint16_t v : buf) ASSERT_EQ(v, 0);
    SDL_FreeSurface(s);
}
