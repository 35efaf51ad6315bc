// Outline shapes: rotation from the 1024-step tables, single-precision matrix sums, drawing and the cursor star.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "core/tables.h"
#include "shapes/shape.h"
#include "support/game_fixture.h"

namespace {

struct Rotated {
    float x, y;
};

Rotated rotate_point(float x, float y, int32_t angle) {
    ShapeVertex v[1] = {{x, y}};
    Shape s{1, 1, 0, 0, 0, v};
    shape_rotate(&s, angle);
    return {v[0].x, v[0].y};
}

class ShapeTables : public ::testing::Test {
protected:
    void SetUp() override { build_trig_tables(); }
};

}  // namespace

TEST_F(ShapeTables, QuarterTurnsTurnClockwiseOnScreen) {
    struct Case {
        int32_t angle;
        float x, y;
    } cases[] = {
        {0, 1, 0}, {256, 0, 1}, {512, -1, 0}, {768, 0, -1}, {-256, 0, -1}, {-512, -1, 0}, {-768, 0, 1},
    };
    for (const Case& c : cases) {
        Rotated r = rotate_point(1, 0, c.angle);
        EXPECT_EQ(r.x, c.x) << "angle " << c.angle;
        EXPECT_EQ(r.y, c.y) << "angle " << c.angle;
    }
    // Angle 0 leaves an arbitrary vertex bit for bit alone.
    Rotated same = rotate_point(-2.375f, 6.125f, 0);
    EXPECT_EQ(same.x, -2.375f);
    EXPECT_EQ(same.y, 6.125f);
}

TEST_F(ShapeTables, NegativeAngleIsTheSameAsAddingOneTurn) {
    for (int32_t angle : {-1, -16, -300, -1023, -1024}) {
        Rotated a = rotate_point(6, -6, angle);
        Rotated b = rotate_point(6, -6, angle + 1024 == 1024 ? 0 : angle + 1024);
        EXPECT_EQ(a.x, b.x) << angle;
        EXPECT_EQ(a.y, b.y) << angle;
    }
    // The rotation uses the table values quantised to 1/65536, in single precision.
    Rotated r = rotate_point(6, 0, 1008);
    EXPECT_EQ(r.x, 6.0f * ((float)cos_table[1008] / 65536.0f));
    EXPECT_EQ(r.y, 6.0f * ((float)sin_table[1008] / 65536.0f));
}

TEST(VectorTimesMatrix, SumIsRoundedToSinglePrecisionAfterEachAddition) {
    // 1 + 2^-24 rounds back to 1 in single precision, twice; summed exactly the
    // result would be the next float above 1.
    const float tiny = std::ldexp(1.0f, -24);
    float m[6];
    matrix_set(m, 1.0f, 0.0f, tiny, 0.0f, tiny, 3.0f);
    float v[2] = {1.0f, 1.0f};
    float out[2];
    EXPECT_EQ(vector_times_matrix(v, m, out), 1);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 3.0f);
    // The translation row is added: (2, 3) times the identity moved by (10, -4).
    matrix_set(m, 1, 0, 0, 1, 10, -4);
    float w[2] = {2, 3};
    vector_times_matrix(w, m, out);
    EXPECT_EQ(out[0], 12.0f);
    EXPECT_EQ(out[1], -1.0f);
}

TEST_F(ShapeTables, RepeatedStarRotationComesFullCircle) {
    init_cursor_star();
    ShapeVertex start[8];
    std::memcpy(start, cursor_star_vertices, sizeof start);
    EXPECT_EQ(start[0].y, -8.0f);
    EXPECT_EQ(start[2].x, 8.0f);
    for (int i = 0; i < 64; i++) shape_rotate(&cursor_star, 8);
    // Half way round the star points the other way.
    EXPECT_NEAR(cursor_star_vertices[0].y, 8.0f, 0.01f);
    for (int i = 0; i < 64; i++) shape_rotate(&cursor_star, 8);
    for (int i = 0; i < 8; i++) {
        // The tables are quantised to 1/65536, so a turn drifts by about 0.01.
        EXPECT_NEAR(cursor_star_vertices[i].x, start[i].x, 0.05f) << i;
        EXPECT_NEAR(cursor_star_vertices[i].y, start[i].y, 0.05f) << i;
    }
}

TEST(ShapeTranslate, AccumulatesAndRefusesNoShape) {
    Shape s{1, 0, 3, 4, 0, nullptr};
    EXPECT_EQ(shape_translate(&s, 10, -2), 1);
    EXPECT_EQ(shape_translate(&s, 10, -2), 1);
    EXPECT_EQ(s.x, 23);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(shape_translate(nullptr, 1, 1), 0);
    EXPECT_EQ(shape_rotate(nullptr, 8), 0);
    EXPECT_EQ(shape_draw(nullptr), 0);
}

TEST(ShapeDraw, PointsTruncateTowardZeroAndCloseTheOutline) {
    ShapeVertex v[3] = {{-0.5f, 0.0f}, {2.75f, -1.5f}, {-3.25f, 7.9f}};
    Shape s{1, 3, 10, 0, 0, v};
    EXPECT_EQ(shape_draw(&s), 1);
    EXPECT_EQ(shape_points[0].x, 9);
    EXPECT_EQ(shape_points[0].y, 0);
    EXPECT_EQ(shape_points[1].x, 12);
    EXPECT_EQ(shape_points[1].y, -1);  // -1.5 truncates to -1, not -2
    EXPECT_EQ(shape_points[2].x, 6);
    EXPECT_EQ(shape_points[2].y, 7);
    EXPECT_EQ(shape_points[3].x, shape_points[0].x);
    EXPECT_EQ(shape_points[3].y, shape_points[0].y);
    s.x = 0;
    shape_draw(&s);
    EXPECT_EQ(shape_points[0].x, 0);  // -0.5 at x 0 is 0
}

TEST(ShapeDraw, InvisibleShapeDrawsNothingButStillMovesAndTurns) {
    build_trig_tables();
    shape_points[0] = {77, 88};
    ShapeVertex v[1] = {{5, 0}};
    Shape s{0, 1, 1, 1, 0, v};
    EXPECT_EQ(shape_draw(&s), 0);
    EXPECT_EQ(shape_points[0].x, 77);
    EXPECT_EQ(shape_points[0].y, 88);
    EXPECT_EQ(shape_translate(&s, 4, 4), 1);
    EXPECT_EQ(shape_rotate(&s, 256), 1);
    EXPECT_EQ(s.x, 5);
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[0].y, 5.0f);
}

TEST(CursorStar, DrawsAClosedBlackStarOnTheScreen) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    const uint16_t white = (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255);
    SDL_FillRect(screen, nullptr, white);
    init_cursor_star();
    const uint16_t black = (uint16_t)SDL_MapRGBA(screen->format, 0, 0, 0, 255);
    EXPECT_EQ(cursor_star.colour, black);
    shape_translate(&cursor_star, 80, 55);
    shape_draw(&cursor_star);
    // The four tips and the inner corners are on the outline.
    EXPECT_EQ(get_pixel16(screen, 80, 47), black);
    EXPECT_EQ(get_pixel16(screen, 88, 55), black);
    EXPECT_EQ(get_pixel16(screen, 80, 63), black);
    EXPECT_EQ(get_pixel16(screen, 72, 55), black);
    EXPECT_EQ(get_pixel16(screen, 82, 53), black);
    EXPECT_EQ(get_pixel16(screen, 78, 57), black);
    // Not filled, and nothing outside it.
    EXPECT_EQ(get_pixel16(screen, 80, 55), white);
    EXPECT_EQ(get_pixel16(screen, 89, 55), white);
    int count = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            if (get_pixel16(screen, x, y) == black) count++;
    // Eight segments of 7 pixels; neighbours share their end point, and the two
    // segments into each tip also share the pixel next to it.
    EXPECT_EQ(count, 8 * 7 - 8 - 4);
}
