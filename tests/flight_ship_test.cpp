// The ship's outline on the screen: nose and nozzle, the red centre cross, and clipping at the side.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/record.h"
#include "particles/ramp.h"
#include "play/play.h"
#include "play/ship.h"
#include "support/game_fixture.h"

namespace {

class ShipDrawing : public ::testing::Test {
protected:
    GameFixture game;
    uint16_t white = 0, blue = 0, red = 0;

    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        white = (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255);
        blue = (uint16_t)SDL_MapRGB(screen->format, 0, 0, 255);
        red = particle_ramp[0];
        record.ship_colour = blue;
        SDL_FillRect(screen, nullptr, white);
    }
    int vertex_x(int i) const { return ship_shape.x + (int)ship_vertices[i].x; }
    int vertex_y(int i) const { return ship_shape.y + (int)ship_vertices[i].y; }
};

}  // namespace

TEST_F(ShipDrawing, NoseAndNozzleAtTheStartPosition) {
    reset_ship();
    draw_ship();
    EXPECT_EQ(ship_shape.x, 88);
    EXPECT_EQ(ship_shape.y, 208);
    EXPECT_EQ(vertex_x(0), 88);  // nose 6 pixels above the centre
    EXPECT_EQ(vertex_y(0), 202);
    EXPECT_EQ(ship_vertices[3].x, 0.0f);  // nozzle 2 pixels below it
    EXPECT_EQ(ship_vertices[3].y, 2.0f);
    EXPECT_EQ(get_pixel16(screen, 88, 202), blue);
    EXPECT_EQ(get_pixel16(screen, 82, 214), blue);  // a wing tip
    EXPECT_EQ(get_pixel16(screen, 94, 214), blue);
    // The cross covers the centre and its four neighbours.
    EXPECT_EQ(get_pixel16(screen, 88, 208), red);
    EXPECT_EQ(get_pixel16(screen, 89, 208), red);
    EXPECT_EQ(get_pixel16(screen, 87, 208), red);
    EXPECT_EQ(get_pixel16(screen, 88, 207), red);
    EXPECT_EQ(get_pixel16(screen, 88, 209), red);
    EXPECT_EQ(get_pixel16(screen, 89, 209), white);
}

TEST_F(ShipDrawing, NoseFollowsTheAngle) {
    struct Case {
        int32_t angle;
        int dx, dy;
    } cases[] = {{0, 6, 0}, {256, 0, 6}, {512, -6, 0}, {768, 0, -6}};
    for (const Case& c : cases) {
        reset_ship();
        ship.angle = c.angle;
        draw_ship();
        EXPECT_EQ(vertex_x(0) - ship_shape.x, c.dx) << c.angle;
        EXPECT_EQ(vertex_y(0) - ship_shape.y, c.dy) << c.angle;
        EXPECT_EQ(get_pixel16(screen, 88 + c.dx, 208 + c.dy), blue) << c.angle;
    }
}

TEST_F(ShipDrawing, EveryFrameStartsFromTheUprightOutline) {
    reset_ship();
    ship.angle = 100;
    draw_ship();
    ShapeVertex first[9];
    for (int i = 0; i < 9; i++) first[i] = ship_vertices[i];
    for (int n = 0; n < 50; n++) draw_ship();
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(ship_vertices[i].x, first[i].x) << i;
        EXPECT_EQ(ship_vertices[i].y, first[i].y) << i;
    }
    EXPECT_EQ(ship_shape.x, 88);
}

TEST_F(ShipDrawing, AtTheLeftEdgeTheCrossAndOutlineAreClipped) {
    reset_ship();
    ship.x = -8 * 65536;
    ship.y = 100 << 16;
    draw_ship();
    EXPECT_EQ(ship_shape.x, 0);
    EXPECT_EQ(get_pixel16(screen, 0, 108), red);
    EXPECT_EQ(get_pixel16(screen, 1, 108), red);
    // The left arm would wrap onto the end of the row above if it were written.
    EXPECT_EQ(get_pixel16(screen, 319, 107), white);
    for (int y = 90; y < 130; y++) EXPECT_EQ(get_pixel16(screen, 319, y), white) << y;
    EXPECT_EQ(get_pixel16(screen, 0, 102), blue);  // the nose stays on the screen
}
