// The fixed pool of 2048 particles, the emitters, motion with terrain impact, and the draw list.
#pragma once
#include <cstdint>
#include "core/types.h"

const int MAX_PARTICLES = 2048;
const int PALETTE_COUNT = 8;
const int PALETTE_SIZE = 6;
const double BOUNCE_FACTOR = 0.7;
const Fixed16 FIELD_RIGHT = 159 << 16;
const Fixed16 FIELD_BOTTOM = 119 << 16;

enum ParticleKind { PARTICLE_FLICKER = 0, PARTICLE_FADE = 1, PARTICLE_SPARK = 2 };

struct Particle {
    Particle* next;
    Particle* prev;
    int32_t kind;
    Fixed16 x, y;
    Fixed16 vx, vy;
    int32_t colour;
    int32_t first_colour, last_colour;
    int32_t age;
    int32_t period;
};

struct ParticlePool {
    Particle nodes[MAX_PARTICLES];
    Particle* active;
    Particle* free;
    int32_t live_count;
};

struct ParticleDot {
    int32_t x, y;
    uint16_t pixel;
};

extern ParticlePool particle_pool;
extern ParticleDot particle_dots[MAX_PARTICLES];
extern int32_t dot_count;

// The free and active lists of a fixed pool of nodes, shared by the particle and debris pools.
void node_pool_reset(Particle* nodes, int count, Particle*& active, Particle*& free);
// Moves a node from the free list to the front of the active list; null when none is free.
Particle* node_pool_take(Particle*& active, Particle*& free);
// Moves a node back to the free list; returns its successor on the active list.
Particle* node_pool_give_back(Particle*& active, Particle*& free, Particle* node);

void reset_particles();
Particle* particle_alloc();
// Returns the successor on the active list; the caller lowers live_count.
Particle* particle_release(Particle* node);
// x and y in screen pixels (halved into the play field), velocity in play-field pixels.
int spawn_particle(int32_t kind, int32_t palette, int32_t period, Fixed16 x, Fixed16 y, Fixed16 vx, Fixed16 vy);
// NOTE: the bursts draw from game_random in a fixed order per particle; replays depend on it.
void burst_scatter(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0, int32_t n);
void burst_ring(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0, int32_t n);
void burst_cone(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0, int32_t n);
void update_particles();
void draw_particles();

// A velocity component reversed and scaled by the bounce factor, truncated toward zero.
Fixed16 bounce_velocity(Fixed16 v);
// One frame of motion under the record's gravity, with the four walls of the
// field; shared by particles and debris.
void move_in_field(Particle* p);
