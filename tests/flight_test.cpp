// Ship flight: turning, thrust, gravity, the screen edges, the scroll line, the speed limit, the countdown and the exhaust.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "app/states.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/tables.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

namespace {

const Fixed16 PX = 65536;

// One flight frame at a time on an empty landscape, without the rest of the game.
class FlightTest : public ::testing::Test {
protected:
    TempFolder folder;  // the live recorder may write its slot file here

    void SetUp() override {
        build_trig_tables();
        record_set_defaults();
        record.play_mode = PLAY_LIVE;
        record.mode = MODE_ARCADE;
        record.lives = 3;
        record.stage = 1;
        record.countdown = COUNTDOWN_START;
        record.max_speed = to_fixed(1.5f);
        std::memset(terrain_pages, 0, sizeof terrain_pages);
        current_page = &terrain_pages[0];
        next_page = &terrain_pages[1];
        scroll_y = 0;
        scroll_pending = 0;
        reset_particles();
        reset_debris();
        init_ship();
        reset_ship();
        countdown_ticker = COUNTDOWN_FRAMES;
        replay_first_frame = 1;
        replay_run_count = 0;
        input_bits = 0;
        game_state = STATE_PLAYING;
        game_random_seed(1234);
    }

    void fly(FrameInput in = FrameInput{}) {
        frame_input = in;
        update_flight();
    }
};

FrameInput held(bool left, bool right, bool slow, bool thrust = false) {
    FrameInput in{};
    in.left = left;
    in.right = right;
    in.slow_turn = slow;
    in.confirm = thrust;
    return in;
}

}  // namespace

TEST_F(FlightTest, LiveTurnsWrapForBothTurnSizes) {
    struct Case {
        int32_t from;
        bool left, right, slow;
        int32_t to;
        uint8_t bits;
    } cases[] = {
        {1000, false, true, false, 8, INPUT_RIGHT | INPUT_COARSE},
        {1000, false, true, true, 1016, INPUT_RIGHT},
        {10, true, false, false, 1002, INPUT_LEFT | INPUT_COARSE},
        {10, true, false, true, 1018, INPUT_LEFT},
        {0, true, true, false, 32, INPUT_RIGHT | INPUT_COARSE},  // right wins
        {1008, true, true, true, 0, INPUT_RIGHT},
        {500, false, false, true, 500, 0},  // slow turn alone turns nothing
    };
    for (const Case& c : cases) {
        ship.angle = c.from;
        fly(held(c.left, c.right, c.slow));
        EXPECT_EQ(ship.angle, c.to) << "from " << c.from;
        EXPECT_EQ(input_bits, c.bits) << "from " << c.from;
    }
}

TEST_F(FlightTest, ReplayedBytesTurnThrustAndCountDownTheRun) {
    record.play_mode = PLAY_REPLAY;
    struct Case {
        int32_t from;
        uint8_t bits;
        int32_t to;
    } cases[] = {
        {1000, INPUT_RIGHT | INPUT_COARSE, 8},
        {1000, INPUT_RIGHT, 1016},
        {10, INPUT_LEFT | INPUT_COARSE, 1002},
        {10, INPUT_LEFT, 1018},
        {10, INPUT_LEFT | INPUT_RIGHT, 26},
    };
    for (const Case& c : cases) {
        ship.angle = c.from;
        input_bits = c.bits;
        replay_run_count = 5;
        // Live controls are ignored while a replay plays.
        fly(held(true, false, false, true));
        EXPECT_EQ(ship.angle, c.to);
        EXPECT_EQ(replay_run_count, 4);
        EXPECT_EQ(input_bits, c.bits);
    }
    reset_ship();
    input_bits = INPUT_THRUST;
    replay_run_count = 2;
    fly();
    EXPECT_EQ(ship.vy, sin_table[768] / 6 + record.ship_gravity_y);
}

TEST_F(FlightTest, ThrustAndGravityMoveTheShip) {
    // Straight up: 1/6 pixel per frame squared against gravity 0.05.
    fly(held(false, false, false, true));
    EXPECT_EQ(input_bits, INPUT_THRUST);
    EXPECT_EQ(ship.vy, -10922 + 3276);
    EXPECT_EQ(ship.y, (200 << 16) - 10922);  // moved before gravity was added
    EXPECT_EQ(ship.vx, cos_table[768] / 6);
    // Engine off: the ship falls 0.05 more per frame.
    Fixed16 vy = ship.vy;
    Fixed16 y = ship.y;
    fly();
    EXPECT_EQ(input_bits, 0);
    EXPECT_EQ(ship.y, y + vy);
    EXPECT_EQ(ship.vy, vy + 3276);
    EXPECT_EQ(ship.x, ship.next_x);
    EXPECT_EQ(ship.y, ship.next_y);
}

TEST_F(FlightTest, AdrenalineThrustsWithoutTheKey) {
    record.mode = MODE_ADRENALINE;
    for (int i = 0; i < 3; i++) {
        fly(held(false, i == 1, false));
        EXPECT_TRUE(input_bits & INPUT_THRUST) << i;
    }
    EXPECT_LT(ship.vy, 0);
}

TEST_F(FlightTest, LeavingTheScreenSidewaysCostsAShip) {
    record.ship_gravity_y = 0;
    struct Case {
        int32_t ix;  // whole-pixel x after this frame's motion
        bool lost;
        Fixed16 placed_x;
    } cases[] = {
        {-9, true, 0},
        {-8, false, -8 * PX},
        {312, false, 312 * PX},
        {313, true, 312 * PX},
    };
    for (const Case& c : cases) {
        SetUp();
        record.ship_gravity_y = 0;
        const Fixed16 vx = c.ix < 0 ? -PX / 4 : PX / 4;
        ship.vx = vx;
        ship.next_x = c.ix * PX - vx;
        ship.next_y = ship.y = 150 * PX;
        fly();
        EXPECT_EQ(game_state, c.lost ? STATE_SHIP_LOST : STATE_PLAYING) << c.ix;
        EXPECT_EQ(record.lives, c.lost ? 2 : 3) << c.ix;
        EXPECT_EQ(ship.x, c.placed_x) << c.ix;
        EXPECT_EQ(ship.vx, c.lost ? -vx : vx) << c.ix;
    }
}

TEST_F(FlightTest, TheShipBouncesOffTheBottom) {
    record.ship_gravity_y = 0;
    record.max_speed = 10 * PX;  // keep the speed limit out of it
    ship.next_y = 223 * PX + PX / 2;
    ship.vy = 98304;  // 1.5 pixels per frame down, to y 225
    fly();
    EXPECT_EQ(ship.vy, -98304);
    EXPECT_EQ(ship.y, 224 * PX);
    EXPECT_EQ(game_state, STATE_PLAYING);
    // Gravity is added before the bounce reverses the speed.
    record.ship_gravity_y = 3276;
    ship.next_y = 223 * PX + PX / 2;
    ship.vy = 98304;
    fly();
    EXPECT_EQ(ship.vy, -(98304 + 3276));
}

TEST_F(FlightTest, TheScrollLineHoldsTheShipAndRaisesAScroll) {
    record.ship_gravity_y = 0;
    ship.next_y = 100 * PX + PX / 4;
    ship.vy = -PX / 2;
    fly();
    EXPECT_EQ(ship.y, 100 * PX);
    EXPECT_EQ(scroll_pending, 1);
    EXPECT_EQ(ship.vy, -PX / 2);  // upward speed kept
    // With a scroll already pending the ship is not held back.
    ship.next_y = 100 * PX + PX / 4;
    fly();
    EXPECT_EQ(scroll_pending, 2);
    EXPECT_EQ(ship.y, 100 * PX - PX / 4);
    // At exactly 100 nothing happens.
    scroll_pending = 0;
    ship.vy = 0;
    ship.next_y = 100 * PX;
    fly();
    EXPECT_EQ(scroll_pending, 0);
}

TEST(ApproxDistance, OctagonalEstimate) {
    struct Case {
        int32_t a, b, d;
    } cases[] = {
        {3, 4, 6},
        {0, 7, 7},
        {-3, -4, 6},
        {4, -3, 6},
        {100, 100, 137},
        {0, 0, 0},
        {INT32_MAX, 0, INT32_MAX},
        {INT32_MIN, 0, INT32_MAX},  // saturates instead of overflowing
        {INT32_MIN, INT32_MIN, INT32_MAX},
        {65536, -65536, 90112},
    };
    for (const Case& c : cases) EXPECT_EQ(approx_distance(c.a, c.b), c.d) << c.a << "," << c.b;
}

TEST_F(FlightTest, SpeedLimitDampsAtExactlyTheLimit) {
    record.ship_gravity_y = 0;
    struct Case {
        Fixed16 max_speed, vx, vy, vx_after, vy_after;
    } cases[] = {
        {98304, 98303, 0, 98303, 0},         // below: untouched
        {98304, 98304, 0, 83558, 0},         // at the limit: x 0.85
        {10, 20, -20, 16, -16},              // 0.85 as a double is a hair below 0.85
        {10, 21, 0, 17, 0},
        {10, 0, INT32_MIN + 1, 0, -1825361099},
    };
    for (const Case& c : cases) {
        record.max_speed = c.max_speed;
        ship.vx = c.vx;
        ship.vy = c.vy;
        ship.next_x = 160 * PX;
        ship.next_y = 150 * PX;
        fly();
        EXPECT_EQ(ship.vx, c.vx_after) << c.vx;
        EXPECT_EQ(ship.vy, c.vy_after) << c.vx;
    }
}

TEST_F(FlightTest, CountdownReachingZeroLosesTheShipInTheSameFrame) {
    record.countdown = 1;
    countdown_ticker = 1;
    fly(held(false, false, false, true));
    EXPECT_EQ(record.countdown, 0);
    EXPECT_EQ(countdown_ticker, COUNTDOWN_FRAMES);
    EXPECT_EQ(game_state, STATE_SHIP_LOST);
    EXPECT_EQ(record.lives, 2);
    // The rest of the frame still ran: the ship thrust and moved.
    EXPECT_LT(ship.vy, 0);
    // Otherwise a countdown step takes 60 frames.
    SetUp();
    for (int i = 0; i < 59; i++) fly();
    EXPECT_EQ(record.countdown, COUNTDOWN_START);
    fly();
    EXPECT_EQ(record.countdown, COUNTDOWN_START - 1);
}

TEST_F(FlightTest, RockUnderTheCentreLosesTheShip) {
    // The centre of the box at (80, 200) is play-field (44, 104): view row 104 is page row 224.
    current_page->pixels[224][44] = 0x1234;
    fly();
    EXPECT_EQ(game_state, STATE_SHIP_LOST);
}

TEST_F(FlightTest, BlastNeedsTheRecordsPermissionAndStock) {
    record.blast_enabled = 0;
    record.blast_stock = 5;
    FrameInput in{};
    in.blast = 1;
    fly(in);
    EXPECT_EQ(input_bits, 0);
    EXPECT_EQ(record.blast_stock, 5);
    record.blast_enabled = 1;
    record.blast_stock = 2;
    for (int i = 0; i < 3; i++) fly(in);
    EXPECT_EQ(record.blast_stock, 0);
    EXPECT_EQ(input_bits, 0);  // the stock is used up by the third frame
}

// The pause menu's cursor is the frame's business (see the pause menu tests).
TEST_F(FlightTest, PauseControl) {
    FrameInput in{};
    in.pause_pressed = 1;
    fly(in);
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(game_state, STATE_PLAYING);
    set_paused(0);
}

TEST_F(FlightTest, GravityFromAnyRecordWrapsInsteadOfOverflowing) {
    record.ship_gravity_y = INT32_MAX;
    record.ship_gravity_x = INT32_MIN;
    ship.vy = 1000;
    ship.vx = -1000;
    fly();
    // 1000 + INT32_MAX wraps to INT32_MIN + 999, then the speed limit takes 0.85 of it.
    EXPECT_EQ(ship.vy, -1825360251);
    EXPECT_EQ(ship.vx, 1825360250);
}

TEST_F(FlightTest, ExhaustLeavesTheLastDrawnNozzleInOrder) {
    record.flame_colours = 4;
    ship_shape.x = 100;
    ship_shape.y = 50;
    ship_vertices[3] = {-2.0f, 0.5f};
    const Fixed16 nx = 98 * PX, ny = 50 * PX + PX / 2;
    game_random_seed(99);
    int32_t spread[3];
    for (int32_t& s : spread) s = game_random(480, 544);
    game_random_seed(99);
    const uint64_t draws_before = game_random_draws;
    fly(held(false, false, false, true));
    // Three spread draws and nothing else: the pool takes no draws for FADE particles.
    EXPECT_EQ(game_random_draws - draws_before, 3u);

    std::vector<const Particle*> spawned;
    for (const Particle* p = particle_pool.active; p; p = p->next) spawned.insert(spawned.begin(), p);
    ASSERT_EQ(spawned.size(), 10u);
    ASSERT_EQ(particle_pool.live_count, 10);

    int32_t d[4] = {256, (768 + spread[0]) % 1024, (768 + spread[1]) % 1024, (768 + spread[2]) % 1024};
    struct Expect {
        int32_t period;
        Fixed16 dx, dy;
        int k;
        bool slow;
    } expect[10] = {
        {8, 0, 0, 0, false},   {10, PX, 0, 0, true},  {8, 0, PX, 1, false},  {10, -PX, 0, 1, true},
        {8, 0, -PX, 2, false}, {10, 0, 0, 2, true},   {8, PX, 0, 3, false},  {10, 0, PX, 3, true},
        {8, -PX, 0, 0, false}, {10, 0, -PX, 0, true},
    };
    for (int i = 0; i < 10; i++) {
        const Particle* p = spawned[i];
        const Expect& e = expect[i];
        Fixed16 ux = 2 * cos_table[d[e.k]], uy = 2 * sin_table[d[e.k]];
        Fixed16 vx = e.slow ? (Fixed16)(ux * 3 / 4) : ux;
        Fixed16 vy = e.slow ? (Fixed16)(uy * 3 / 4) : uy;
        EXPECT_EQ(p->kind, PARTICLE_FADE) << i;
        EXPECT_EQ(p->period, e.period) << i;
        EXPECT_EQ(p->first_colour, 24) << i;
        EXPECT_EQ(p->x, (nx + e.dx) / 2) << i;  // screen pixels halved into the play field
        EXPECT_EQ(p->y, (ny + e.dy) / 2) << i;
        EXPECT_EQ(p->vx, vx) << i;
        EXPECT_EQ(p->vy, vy) << i;
    }
    // Straight back from a ship pointing up is straight down at 2 pixels per frame.
    EXPECT_EQ(spawned[0]->vx, 0);
    EXPECT_EQ(spawned[0]->vy, 2 * PX);
    EXPECT_EQ(spawned[1]->vy, 2 * PX * 3 / 4);
    // No thrust, no exhaust.
    fly();
    EXPECT_EQ(particle_pool.live_count, 10);
}
