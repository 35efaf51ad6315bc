// Particles and debris: the pools, spawning and bursts with their draws, motion
// and the walls, terrain impact by skill and state, sparks, ageing and drawing.
#include <gtest/gtest.h>

#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/record.h"
#include "core/tables.h"
#include "levels/ripple.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "particles/ramp.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"

namespace {

// What the next range draw would return, without taking it.
int32_t peek_game_random(int32_t lo, int32_t hi) {
    GameRandomState saved = game_random_state;
    uint64_t draws = game_random_draws;
    int32_t v = game_random(lo, hi);
    game_random_state = saved;
    game_random_draws = draws;
    return v;
}

// Seeds the game generator so that the next draws over the given ranges give the given values.
struct Want {
    int32_t lo, hi, value;
};
void seed_for(std::initializer_list<Want> wants) {
    for (uint32_t seed = 1; seed < 100000; seed++) {
        game_random_seed(seed);
        bool ok = true;
        for (const Want& w : wants)
            if (game_random(w.lo, w.hi) != w.value) {
                ok = false;
                break;
            }
        if (ok) {
            game_random_seed(seed);
            return;
        }
    }
    FAIL() << "no seed gives the wanted draws";
}

void fresh_world(int32_t state) {
    record = GameRecord{};
    record.mode = MODE_CLASSIC;
    game_state = state;
    reset_particles();
    reset_debris();
    for (TerrainPage& page : terrain_pages)
        for (auto& row : page.pixels)
            for (auto& px : row) px = 0;
    current_page = &terrain_pages[0];
    next_page = &terrain_pages[1];
    scroll_y = 0;
    for (int i = 0; i < 48; i++) particle_ramp[i] = (uint16_t)(0x100 + i);
}

// A particle at a play-field pixel, standing still.
Particle* place(int32_t kind, int32_t palette, int32_t period, int32_t px, int32_t py) {
    EXPECT_EQ(spawn_particle(kind, palette, period, (2 * px) << 16, (2 * py) << 16, 0, 0), 1);
    return particle_pool.active;
}

int active_length() {
    int n = 0;
    for (Particle* p = particle_pool.active; p; p = p->next) n++;
    return n;
}

}  // namespace

TEST(ParticlePool, ListsStayConsistentThroughSpawnAndRelease) {
    fresh_world(STATE_INTRO);
    EXPECT_EQ(particle_pool.free, &particle_pool.nodes[0]);
    Particle* a = place(PARTICLE_FADE, 0, 8, 1, 1);
    Particle* b = place(PARTICLE_FADE, 0, 8, 2, 2);
    Particle* c = place(PARTICLE_FADE, 0, 8, 3, 3);
    EXPECT_EQ(a, &particle_pool.nodes[0]);
    EXPECT_EQ(particle_pool.active, c);  // newest first
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->prev, c);
    EXPECT_EQ(particle_release(b), a);  // the middle one
    particle_pool.live_count--;
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->prev, c);
    EXPECT_EQ(particle_pool.free, b);
    EXPECT_EQ(particle_release(c), a);  // the head
    particle_pool.live_count--;
    EXPECT_EQ(particle_pool.active, a);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(particle_release(a), nullptr);
    particle_pool.live_count--;
    EXPECT_EQ(particle_pool.active, nullptr);
    EXPECT_EQ(particle_pool.live_count, 0);
    // The free list hands the released nodes back, last released first.
    EXPECT_EQ(particle_alloc(), a);
}

TEST(ParticlePool, FullPoolDropsSpawnsAndStopsBurstsAfterTheirFirstDraws) {
    build_trig_tables();
    fresh_world(STATE_INTRO);
    game_random_seed(9);
    for (int i = 0; i < MAX_PARTICLES; i++) ASSERT_EQ(spawn_particle(PARTICLE_FADE, 1, 8, 0, 0, 0, 0), 1);
    EXPECT_EQ(particle_pool.free, nullptr);
    struct Case {
        const char* name;
        void (*burst)(int32_t, int32_t, int32_t, int32_t, int32_t, Fixed16, Fixed16, int32_t);
        int32_t n;
        uint64_t draws;
    };
    const Case cases[] = {
        {"scatter", burst_scatter, 125, 4},  // the four draws of the particle that failed
        {"ring", burst_ring, 125, 2},        // the speed and one angle
        {"cone", burst_cone, 125, 2},
        {"scatter none", burst_scatter, 0, 0},
        {"ring none", burst_ring, 0, 1},  // the speed is drawn anyway
        {"cone none", burst_cone, -3, 1},
    };
    for (const Case& c : cases) {
        uint64_t before = game_random_draws;
        c.burst(PARTICLE_FLICKER, 2, 10, 100, 100, 2, 2, c.n);
        EXPECT_EQ(game_random_draws - before, c.draws) << c.name;
        EXPECT_EQ(particle_pool.live_count, MAX_PARTICLES);
    }
    uint64_t before = game_random_draws;
    EXPECT_EQ(spawn_particle(PARTICLE_FLICKER, 1, 8, 0, 0, 0, 0), 0);  // no colour draw either
    EXPECT_EQ(game_random_draws, before);
    EXPECT_EQ(active_length(), MAX_PARTICLES);
}

TEST(ParticleSpawn, HalvesThePositionAndStartsAtThePalette) {
    fresh_world(STATE_INTRO);
    game_random_seed(4);
    Fixed16 x = -98304, y = 196608;  // screen (-1.5, 3.0)
    ASSERT_EQ(spawn_particle(PARTICLE_FADE, 3, 10, x, y, 7, -7), 1);
    Particle* p = particle_pool.active;
    EXPECT_EQ(p->x, -49152);  // play field (-0.75, 1.5)
    EXPECT_EQ(p->y, 98304);
    EXPECT_EQ(p->vx, 7);
    EXPECT_EQ(p->vy, -7);
    EXPECT_EQ(p->first_colour, 18);
    EXPECT_EQ(p->last_colour, 23);
    EXPECT_EQ(p->colour, 18);
    EXPECT_EQ(p->age, 0);
    EXPECT_EQ(p->period, 10);
    ASSERT_EQ(spawn_particle(PARTICLE_FADE, 0, 1, -1, -3, 0, 0), 1);
    EXPECT_EQ(particle_pool.active->x, 0);  // -1 / 2 truncates toward zero
    EXPECT_EQ(particle_pool.active->y, -1);

    // A flicker particle starts on a random colour of its palette, from the game generator.
    int seen[6] = {};
    for (int i = 0; i < 200; i++) {
        int32_t expected = peek_game_random(30, 35);
        uint64_t before = game_random_draws;
        ASSERT_EQ(spawn_particle(PARTICLE_FLICKER, 5, 10, 0, 0, 0, 0), 1);
        EXPECT_EQ(game_random_draws - before, 1u);
        ASSERT_EQ(particle_pool.active->colour, expected);
        seen[expected - 30]++;
    }
    for (int n : seen) EXPECT_GT(n, 0);

    // A palette beyond the ramp (a stray record value) is kept inside it.
    ASSERT_EQ(spawn_particle(PARTICLE_FADE, 99, 10, 0, 0, 0, 0), 1);
    EXPECT_EQ(particle_pool.active->last_colour, 47);
    ASSERT_EQ(spawn_particle(PARTICLE_FADE, -4, 10, 0, 0, 0, 0), 1);
    EXPECT_EQ(particle_pool.active->first_colour, 0);
}

TEST(ParticleBursts, DrawOrderAndGeometryOfEachEmitter) {
    build_trig_tables();
    fresh_world(STATE_INTRO);

    // Scatter: angle, speed, dy, dx for each particle.
    game_random_seed(21);
    std::vector<int32_t> draws;
    for (int i = 0; i < 3 * 4; i++) draws.push_back(i % 4 == 0 ? game_random(0, 359)
                                                   : i % 4 == 1 ? game_random(2, 6)
                                                                : game_random(-4, 4));
    game_random_seed(21);
    burst_scatter(PARTICLE_FADE, 4, 10, 100, 50, 2, -3, 3);
    ASSERT_EQ(particle_pool.live_count, 3);
    Particle* p = particle_pool.active;  // the last one spawned
    for (int i = 2; i >= 0; i--, p = p->next) {
        int32_t a = draws[4 * i], s = draws[4 * i + 1], dy = draws[4 * i + 2], dx = draws[4 * i + 3];
        EXPECT_EQ(p->x, ((100 + dx) << 16) / 2) << i;
        EXPECT_EQ(p->y, ((50 + dy) << 16) / 2) << i;
        EXPECT_EQ(p->vx, cos_deg_table[a] * s + 2) << i;
        EXPECT_EQ(p->vy, sin_deg_table[a] * s - 3) << i;
        EXPECT_EQ(p->first_colour, 24);
    }

    // Ring: one speed for all, a fresh angle each, no jitter.
    reset_particles();
    game_random_seed(22);
    int32_t s = game_random(2, 6);
    int32_t a0 = game_random(0, 359);
    int32_t a1 = game_random(0, 359);
    game_random_seed(22);
    burst_ring(PARTICLE_SPARK, 0, 8, 80, 55, 0, 0, 2);
    ASSERT_EQ(particle_pool.live_count, 2);
    EXPECT_EQ(particle_pool.active->vx, cos_deg_table[a1] * s);
    EXPECT_EQ(particle_pool.active->next->vy, sin_deg_table[a0] * s);
    EXPECT_EQ(particle_pool.active->x, 40 << 16);
    EXPECT_EQ(particle_pool.active->y, (55 << 16) / 2);

    // Cone: every direction within 250..289 degrees points up.
    reset_particles();
    game_random_seed(23);
    burst_cone(PARTICLE_SPARK, 0, 30, 80, 55, 0, 0, 100);
    ASSERT_EQ(particle_pool.live_count, 100);
    for (Particle* q = particle_pool.active; q; q = q->next) {
        EXPECT_LT(q->vy, -(int32_t)(0.93 * 65536) * 2 + 1);  // sin(250) is about -0.94, speed at least 2
        EXPECT_LE(std::abs(q->vx), (int32_t)(0.35 * 65536) * 6);
    }
}

TEST(ParticleMotion, BounceArithmetic) {
    struct Case {
        Fixed16 v, bounced;
    };
    const Case cases[] = {
        {131072, -91750}, {-131072, 91750}, {65536, -45875}, {10, -7},       {1, 0},
        {-1, 0},          {0, 0},           {INT32_MAX, -1503238552},        {INT32_MIN, 1503238553},
    };
    for (const Case& c : cases) EXPECT_EQ(bounce_velocity(c.v), c.bounced) << c.v;
}

TEST(ParticleMotion, WallsClampPositionAndBounceOneComponent) {
    fresh_world(STATE_INTRO);
    struct Case {
        Fixed16 x, y, vx, vy, gx, gy;
        Fixed16 x_after, y_after, vx_after, vy_after;
    };
    const Case cases[] = {
        // Down at 2.0 from 118.5: reaches 120.5, set to 119.0 with vy trunc(-131072 * 0.7).
        {10 << 16, 118 * 65536 + 32768, 0, 131072, 0, 0, 10 << 16, FIELD_BOTTOM, 0, -91750},
        // Exactly on 159.0: no bounce; one raw unit further: clamped and bounced.
        {158 << 16, 50 << 16, 65536, 0, 0, 0, FIELD_RIGHT, 50 << 16, 65536, 0},
        {158 << 16, 50 << 16, 65537, 0, 0, 0, FIELD_RIGHT, 50 << 16, -45875, 0},
        // The left and top walls.
        {1 << 16, 1 << 16, -2 * 65536, -2 * 65536, 0, 0, 0, 0, 91750, 91750},
        // Gravity is added after the move, and the bounce sees the new velocity.
        {20 << 16, 119 << 16, 0, 0, 0, 2621, 20 << 16, FIELD_BOTTOM, 0, 2621},
        {20 << 16, 119 << 16, 0, 10, 0, 2621, 20 << 16, FIELD_BOTTOM, 0, -1841},
    };
    for (const Case& c : cases) {
        Particle p{};
        p.x = c.x;
        p.y = c.y;
        p.vx = c.vx;
        p.vy = c.vy;
        record.particle_gravity_x = c.gx;
        record.particle_gravity_y = c.gy;
        move_in_field(&p);
        EXPECT_EQ(p.x, c.x_after);
        EXPECT_EQ(p.y, c.y_after);
        EXPECT_EQ(p.vx, c.vx_after);
        EXPECT_EQ(p.vy, c.vy_after);
    }
}

TEST(ParticleImpact, ErosionByThresholdAndSkill) {
    fresh_world(STATE_PLAYING);
    const uint16_t ROCK = 0x0421;
    struct Case {
        int32_t skill;
        int32_t impact_draw;  // the value the impact draw will give
        int colour_step;      // colour above the palette's first
        bool erodes, survives;
    };
    const Case cases[] = {
        {SKILL_EASY, 2, 0, true, true},  {SKILL_EASY, 3, 4, true, true},  {SKILL_HARD, 2, 0, true, false},
        {SKILL_HARD, 3, 4, true, false}, {SKILL_EASY, 1, 0, false, true}, {SKILL_HARD, 1, 0, false, true},
        {SKILL_EASY, 2, 5, false, true}, {SKILL_HARD, 3, 5, false, true},  // at the last colour: bounce only
    };
    for (const Case& c : cases) {
        fresh_world(STATE_PLAYING);
        record.skill = c.skill;
        terrain_pixel_at(30, 40) = ROCK;
        Particle* p = place(PARTICLE_FADE, 1, 1000, 30, 40);
        p->colour += c.colour_step;
        p->vx = -5;
        p->vy = 7;
        p->x += 0x8000;  // the chunk takes the exact position after the move
        seed_for({{1, 3, c.impact_draw}});
        uint64_t before = game_random_draws;
        update_particles();
        EXPECT_EQ(game_random_draws - before, 1u);
        SCOPED_TRACE(testing::Message() << "skill " << c.skill << " draw " << c.impact_draw << " step " << c.colour_step);
        EXPECT_EQ(terrain_pixel_at(30, 40), c.erodes ? 0 : ROCK);
        EXPECT_EQ(debris_pool.live_count, c.erodes ? 1 : 0);
        EXPECT_EQ(particle_pool.live_count, c.survives ? 1 : 0);
        EXPECT_EQ(dot_count, c.survives ? 1 : 0);
        if (c.erodes) {
            Debris* d = debris_pool.active;
            EXPECT_EQ(d->x, (30 << 16) + 0x8000 - 5);
            EXPECT_EQ(d->y, (40 << 16) + 7);
            EXPECT_EQ(d->vx, -5);
            EXPECT_EQ(d->vy, 7);
            EXPECT_EQ(d->period, 8);
            EXPECT_EQ(d->age, 1);
        }
        if (c.survives && !c.erodes) {
            EXPECT_EQ(particle_pool.active->vx, bounce_velocity(-5));
            EXPECT_EQ(particle_pool.active->vy, bounce_velocity(7));
        }
    }
}

TEST(ParticleImpact, ThresholdAndDisturbanceByState) {
    struct Case {
        int32_t state;
        int32_t kind;
        int colour_step;
        bool tested, disturbs;
        int32_t threshold_step;  // colour step from which the particle only bounces
    };
    const Case cases[] = {
        {STATE_PLAYING, PARTICLE_FLICKER, 0, true, false, 5},
        {STATE_PLAYING, PARTICLE_SPARK, 0, true, false, 5},
        {STATE_SHIP_LOST, PARTICLE_FADE, 0, true, true, 4},
        {STATE_GAME_OVER, PARTICLE_FADE, 0, true, true, 4},
        {STATE_SHIP_LOST, PARTICLE_SPARK, 0, false, false, 0},
        {STATE_START_MENU, PARTICLE_FADE, 0, false, true, 0},
        {STATE_MAIN_MENU, PARTICLE_FADE, 0, false, true, 0},
        {STATE_OPTIONS, PARTICLE_FADE, 0, false, true, 0},
        {STATE_OPTIONS, PARTICLE_FLICKER, 0, false, false, 0},
        {STATE_CREDITS, PARTICLE_FADE, 0, false, false, 0},
        {STATE_INTRO, PARTICLE_FADE, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " kind " << c.kind);
        fresh_world(c.state);
        ripple_state = RIPPLE_IDLE;
        for (auto& h : ripple_buffers[0]) h = 0;
        ripple_newest = ripple_buffers[0];
        terrain_pixel_at(60, 50) = 0x0421;
        Particle* p = place(c.kind, 2, 1000, 60, 50);
        int32_t kind_draws = c.kind == PARTICLE_FADE ? 0 : 1;
        game_random_seed(3);
        uint64_t before = game_random_draws;
        update_particles();
        EXPECT_EQ(game_random_draws - before, (uint64_t)(c.tested ? 1 : 0) + kind_draws);
        EXPECT_EQ(ripple_newest[50 * 160 + 60], c.disturbs ? RIPPLE_STRENGTH : 0);
        EXPECT_EQ(ripple_state, c.disturbs ? RIPPLE_ACTIVE : RIPPLE_IDLE);
        if (!c.tested) continue;
        // From the threshold on, no draw ever erodes.
        for (uint32_t seed = 1; seed <= 40; seed++) {
            terrain_pixel_at(60, 50) = 0x0421;
            p->colour = p->first_colour + c.threshold_step;
            game_random_seed(seed);
            update_particles();
            ASSERT_NE(terrain_pixel_at(60, 50), 0) << "seed " << seed;
        }
        // One colour earlier, some draw erodes.
        bool eroded = false;
        for (uint32_t seed = 1; seed <= 40 && !eroded; seed++) {
            terrain_pixel_at(60, 50) = 0x0421;
            p->colour = p->first_colour + c.threshold_step - 1;
            game_random_seed(seed);
            update_particles();
            eroded = terrain_pixel_at(60, 50) == 0;
        }
        EXPECT_TRUE(eroded);
    }
    // In a menu, the disturbance needs a row above 0.
    fresh_world(STATE_START_MENU);
    ripple_state = RIPPLE_IDLE;
    place(PARTICLE_FADE, 0, 1000, 70, 0);
    update_particles();
    EXPECT_EQ(ripple_state, RIPPLE_IDLE);
    reset_particles();
    place(PARTICLE_FADE, 0, 1000, 70, 1);
    update_particles();
    EXPECT_EQ(ripple_state, RIPPLE_ACTIVE);
    EXPECT_EQ(ripple_newest[1 * 160 + 70], RIPPLE_STRENGTH);
}

TEST(ParticleAgeing, LifetimesOfEachKind) {
    struct Case {
        int32_t kind, period;
        int lifetime;  // update frames until the particle is gone
    };
    const Case cases[] = {
        {PARTICLE_FADE, 8, 48}, {PARTICLE_FADE, 1, 6}, {PARTICLE_FADE, 0, 6},
        {PARTICLE_FLICKER, 10, 10}, {PARTICLE_FLICKER, 1, 1}, {PARTICLE_FLICKER, 0, 1},
    };
    for (const Case& c : cases) {
        fresh_world(STATE_INTRO);
        game_random_seed(5);
        Particle* p = place(c.kind, 6, c.period, 80, 60);
        int frames = 0;
        while (particle_pool.live_count > 0 && frames < 1000) {
            update_particles();
            frames++;
            if (particle_pool.live_count) {
                ASSERT_GE(p->colour, 36);
                ASSERT_LE(p->colour, 41);
                ASSERT_EQ(dot_count, 1);
                ASSERT_EQ(particle_dots[0].pixel, particle_ramp[p->colour]);
            }
        }
        EXPECT_EQ(frames, c.lifetime) << "kind " << c.kind << " period " << c.period;
        EXPECT_EQ(dot_count, 0);
        EXPECT_EQ(particle_pool.active, nullptr);
    }
}

TEST(ParticleSparks, ShedFadeChildrenAtTheHeadForTheNextFrame) {
    struct Case {
        int32_t period, child_period;
        Fixed16 vx, vy, child_vx, child_vy;
    };
    const Case cases[] = {{10, 3, 5, -3, 2, -2}, {2, 0, -65536, 65537, -32768, 32768}, {30, 10, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        fresh_world(STATE_INTRO);
        Particle* older = place(PARTICLE_FADE, 0, 1000, 10, 10);
        Particle* spark = place(PARTICLE_SPARK, 4, c.period, 80, 60);
        spark->colour += 2;
        spark->vx = c.vx;
        spark->vy = c.vy;
        seed_for({{0, 5, 1}});
        uint64_t before = game_random_draws;
        update_particles();
        EXPECT_EQ(game_random_draws - before, 1u);
        ASSERT_EQ(particle_pool.live_count, 3);
        Particle* child = particle_pool.active;
        ASSERT_NE(child, spark);
        EXPECT_EQ(child->next, spark);
        EXPECT_EQ(spark->next, older);
        EXPECT_EQ(child->kind, PARTICLE_FADE);
        EXPECT_EQ(child->x, spark->x);
        EXPECT_EQ(child->y, spark->y);
        EXPECT_EQ(child->vx, c.child_vx);
        EXPECT_EQ(child->vy, c.child_vy);
        EXPECT_EQ(child->period, c.child_period);
        EXPECT_EQ(child->age, 0);
        EXPECT_EQ(child->colour, spark->colour);
        EXPECT_EQ(child->first_colour, 24);
        EXPECT_EQ(child->last_colour, 29);
        // Not moved and not drawn in the frame that shed it.
        EXPECT_EQ(dot_count, 2);
        EXPECT_EQ(particle_dots[0].x, spark->x >> 16);
        EXPECT_EQ(particle_dots[1].x, 10);
        Fixed16 child_x = child->x;
        update_particles();
        EXPECT_EQ(child->x, child_x + c.child_vx);
    }
    // Other shedding draws, or a full pool, give no child; the draw is taken all the same.
    fresh_world(STATE_INTRO);
    place(PARTICLE_SPARK, 0, 1000, 80, 60);
    seed_for({{0, 5, 4}});
    update_particles();
    EXPECT_EQ(particle_pool.live_count, 1);
    fresh_world(STATE_INTRO);
    for (int i = 1; i < MAX_PARTICLES; i++) place(PARTICLE_FADE, 0, 1000, 5, 5);
    place(PARTICLE_SPARK, 0, 1000, 80, 60);
    seed_for({{0, 5, 1}});
    uint64_t before = game_random_draws;
    update_particles();
    EXPECT_EQ(game_random_draws - before, 1u);
    EXPECT_EQ(particle_pool.live_count, MAX_PARTICLES);
    EXPECT_EQ(dot_count, MAX_PARTICLES);
}

TEST(Debris, EdgesLifetimeAndPoolLimit) {
    fresh_world(STATE_PLAYING);
    // At (159.5, 60.0) moving right: clamped to 159.0 and bounced on the first pass.
    ASSERT_EQ(spawn_debris(8, 159 * 65536 + 32768, 60 << 16, 65536, 0), 1);
    game_random_seed(1);
    uint64_t before = game_random_draws;
    update_and_draw_debris();
    EXPECT_EQ(debris_pool.active->x, FIELD_RIGHT);
    EXPECT_EQ(debris_pool.active->vx, -45875);
    EXPECT_EQ(game_random_draws - before, 2u);
    // Drawn on ages 2 to 7, released on the seventh pass.
    for (int pass = 2; pass <= 6; pass++) update_and_draw_debris();
    EXPECT_EQ(debris_pool.live_count, 1);
    EXPECT_EQ(game_random_draws - before, 12u);
    update_and_draw_debris();
    EXPECT_EQ(debris_pool.live_count, 0);
    EXPECT_EQ(debris_pool.active, nullptr);
    EXPECT_EQ(game_random_draws - before, 12u);

    // A full pool refuses chunks; erosion goes on without them.
    for (int i = 0; i < MAX_DEBRIS; i++) ASSERT_EQ(spawn_debris(8, 0, 0, 0, 0), 1);
    EXPECT_EQ(spawn_debris(8, 0, 0, 0, 0), 0);
    EXPECT_EQ(debris_pool.live_count, MAX_DEBRIS);
    terrain_pixel_at(30, 30) = 0x0421;
    place(PARTICLE_FADE, 0, 1000, 30, 30);
    seed_for({{1, 3, 2}});
    update_particles();
    EXPECT_EQ(terrain_pixel_at(30, 30), 0);
    EXPECT_EQ(debris_pool.live_count, MAX_DEBRIS);
    EXPECT_EQ(particle_pool.live_count, 1);
}

TEST(Debris, ChunksAreFilledClippedToThePlayField) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    fresh_world(STATE_PLAYING);
    const uint16_t chunk = (uint16_t)SDL_MapRGB(play_surface->format, 255, 153, 51);
    struct Case {
        int32_t x, y;  // where the chunk is drawn
        int w, h;      // its drawn sizes
        int visible;   // pixels inside the field
    };
    const Case cases[] = {{158, 118, 4, 4, 4}, {10, 20, 3, 2, 6}, {159, 0, 2, 4, 4}, {0, 119, 4, 3, 4}};
    for (const Case& c : cases) {
        reset_debris();
        SDL_FillRect(play_surface, nullptr, 0);
        spawn_debris(8, c.x << 16, c.y << 16, 0, 0);
        seed_for({{2, 4, c.w}, {2, 4, c.h}});
        update_and_draw_debris();
        SDL_LockSurface(play_surface);
        int inside = 0, total = 0;
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 160; x++)
                if (get_pixel16(play_surface, x, y) == chunk) {
                    total++;
                    inside += x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                }
        SDL_UnlockSurface(play_surface);
        EXPECT_EQ(total, c.visible) << c.x << "," << c.y;
        EXPECT_EQ(inside, c.visible) << c.x << "," << c.y;
    }
}

TEST(ParticleDrawing, DotsArePlottedAndDoubledOntoTheScreen) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    fresh_world(STATE_INTRO);
    build_particle_ramp();
    place(PARTICLE_FADE, 0, 1000, 0, 0);
    place(PARTICLE_FADE, 2, 1000, 159, 119);
    place(PARTICLE_FADE, 3, 1000, 77, 33);
    update_particles();
    ASSERT_EQ(dot_count, 3);
    EXPECT_EQ(particle_dots[0].x, 77);  // newest first
    SDL_FillRect(play_surface, nullptr, 0);
    draw_particles();
    SDL_LockSurface(screen);
    struct Case {
        int x, y;
        uint16_t pixel;
    };
    const Case cases[] = {{0, 0, particle_ramp[0]}, {159, 119, particle_ramp[12]}, {77, 33, particle_ramp[18]},
                          {78, 33, 0}};
    for (const Case& c : cases)
        for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++)
                EXPECT_EQ(get_pixel16(screen, 2 * c.x + dx, 2 * c.y + dy), c.pixel) << c.x << "," << c.y;
    SDL_UnlockSurface(screen);
}

TEST(ColourRamp, PalettesMapThroughTheScreenFormat) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    auto map = [](int r, int g, int b) { return (uint16_t)SDL_MapRGB(screen->format, r, g, b); };
    struct Case {
        int index;
        uint16_t pixel;
    };
    const Case cases[] = {
        {0, map(255, 0, 0)},       {5, map(51, 0, 0)},        {6, map(0, 0, 255)},       {8, map(0, 0, 153)},
        {9, map(0, 0, 153)},       {10, map(0, 0, 102)},      {11, map(0, 0, 151)},      {18, map(255, 255, 255)},
        {23, map(17, 17, 17)},     {24, map(255, 255, 153)},  {29, map(204, 153, 51)},   {30, map(128, 0, 128)},
        {35, map(204, 102, 255)},  {36, map(255, 0, 204)},    {41, map(255, 204, 255)},  {42, map(255, 51, 51)},
        {47, map(255, 204, 102)},  {15, map(0, 128, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(particle_ramp[c.index], c.pixel) << "entry " << c.index;
    // The blue palette's last colour is a shade brighter than its colour 4.
    EXPECT_NE(particle_ramp[11], particle_ramp[10]);
}

TEST(ParticleMotion, ExtremeGravityKeepsEverythingInsideTheField) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    build_trig_tables();
    const Fixed16 gravities[][2] = {
        {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MAX},
        {1 << 30, -(1 << 30)},  {-1, 1},                {0x7FFF0000, -0x7FFF0000},
    };
    for (const auto& g : gravities) {
        SCOPED_TRACE(testing::Message() << "gravity " << g[0] << "," << g[1]);
        for (int32_t state : {STATE_PLAYING, STATE_SHIP_LOST, STATE_START_MENU}) {
            fresh_world(state);
            record.skill = SKILL_EASY;
            for (TerrainPage& page : terrain_pages)
                for (auto& row : page.pixels)
                    for (auto& px : row) px = 0x0421;
            record.particle_gravity_x = g[0];
            record.particle_gravity_y = g[1];
            game_random_seed(77);
            for (int frame = 0; frame < 300; frame++) {
                burst_scatter(PARTICLE_SPARK, frame % 8, 50, 160, 120, INT32_MAX, INT32_MIN, 20);
                burst_ring(PARTICLE_FADE, 7, 40, -1000, 5000, INT32_MIN, INT32_MAX, 20);
                burst_cone(PARTICLE_FLICKER, 3, 30, 319, 0, 0, 0, 20);
                ripple_step();
                update_particles();
                draw_background();
                update_and_draw_debris();
                draw_particles();
                for (int i = 0; i < dot_count; i++) {
                    ASSERT_GE(particle_dots[i].x, 0);
                    ASSERT_LE(particle_dots[i].x, 159);
                    ASSERT_GE(particle_dots[i].y, 0);
                    ASSERT_LE(particle_dots[i].y, 119);
                }
                for (Debris* d = debris_pool.active; d; d = d->next) {
                    ASSERT_GE(d->x, 0);
                    ASSERT_LE(d->x, FIELD_RIGHT);
                    ASSERT_GE(d->y, 0);
                    ASSERT_LE(d->y, FIELD_BOTTOM);
                }
            }
            EXPECT_EQ(active_length(), particle_pool.live_count);
        }
    }
}
