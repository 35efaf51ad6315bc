// The menu backdrop bursts: where they start, what they throw, and that their
// draws come from the game generator in the documented order.
#include <gtest/gtest.h>

#include <cmath>

#include "app/states.h"
#include "particles/particles.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {

// The palette the effect will draw first, read from a copy of the generator.
int32_t next_palette() {
    GameRandomState saved = game_random_state;
    uint64_t draws = game_random_draws;
    int32_t palette = game_random(0, 7);
    game_random_state = saved;
    game_random_draws = draws;
    return palette;
}

struct BurstCheck {
    int period;
    Fixed16 vx0, vy0;
    int count;
};

// The particles spawned since the pool held `before`: the newest are at the head.
void expect_burst(const BurstCheck& want, int32_t before, int32_t palette, int row) {
    ASSERT_EQ(particle_pool.live_count, before + want.count);
    const Fixed16 x = (Fixed16)(80 * 65536) / 2;
    const Fixed16 y = (Fixed16)((55 + 14 * row) * 65536) / 2;
    double speed = -1;
    int n = 0;
    for (Particle* p = particle_pool.active; p && n < want.count; p = p->next, n++) {
        EXPECT_EQ(p->kind, PARTICLE_SPARK);
        EXPECT_EQ(p->period, want.period);
        EXPECT_EQ(p->x, x);
        EXPECT_EQ(p->y, y);
        EXPECT_EQ(p->first_colour, 6 * palette);
        EXPECT_EQ(p->last_colour, 6 * palette + 5);
        // One speed for the whole burst.
        double s = std::hypot((double)(p->vx - want.vx0), (double)(p->vy - want.vy0)) / 65536.0;
        if (speed < 0) speed = s;
        EXPECT_NEAR(s, speed, 0.01);
    }
    EXPECT_EQ(n, want.count);
    EXPECT_GE(speed, 1.99);
    EXPECT_LE(speed, 6.01);
}

}  // namespace

TEST(MenuBackdrop, MoveEffectThrowsARingOfSixtySparksAtTheCursorRow) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    for (int row : {0, 3, 7}) {
        reset_particles();
        menu_cursor = row;
        int32_t palette = next_palette();
        uint64_t draws = game_random_draws;
        menu_move_effect();
        // Palette, speed, then one direction per spark.
        EXPECT_EQ(game_random_draws - draws, 62u);
        expect_burst({8, 2, 2, 60}, 0, palette, row);
    }
}

TEST(MenuBackdrop, PauseEffectThrowsAFountainOfAHundredSparksUpward) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    reset_particles();
    menu_cursor = 2;
    int32_t palette = next_palette();
    uint64_t draws = game_random_draws;
    menu_pause_effect();
    EXPECT_EQ(game_random_draws - draws, 102u);
    expect_burst({30, 0, 0, 100}, 0, palette, 2);
    int n = 0;
    for (Particle* p = particle_pool.active; p; p = p->next, n++) {
        EXPECT_LT(p->vy, 0);  // 250..289 degrees point up
        EXPECT_LT(std::abs((double)p->vx), std::abs((double)p->vy));
    }
    EXPECT_EQ(n, 100);
}

TEST(MenuBackdrop, RapidMovesFillThePoolWithoutHarm) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    reset_particles();
    // 35 rings of 60 would be 2100 sparks: the last one stops at the pool's size.
    for (int i = 0; i < 35; i++) {
        menu_cursor = i % 8;
        menu_move_effect();
    }
    EXPECT_EQ(particle_pool.live_count, MAX_PARTICLES);
    menu_pause_effect();
    EXPECT_EQ(particle_pool.live_count, MAX_PARTICLES);
    game.run_frames(5);  // and the pool keeps working
    EXPECT_LE(particle_pool.live_count, MAX_PARTICLES);
}
