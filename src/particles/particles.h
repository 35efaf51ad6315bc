// The fixed pool of 2048 particles, the emitters, motion with terrain impact, and the draw list.
#pragma once
#include <cstdint>
#include "app/types.h"

const int MAX_PARTICLES = 2048;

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

void reset_particles();
Particle* particle_alloc();
Particle* particle_release(Particle* node);
int spawn_particle(int32_t kind, int32_t palette, int32_t period, Fixed16 x, Fixed16 y, Fixed16 vx, Fixed16 vy);
void burst_scatter(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0, int32_t n);
void burst_ring(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0, int32_t n);
void burst_cone(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0, int32_t n);
void update_particles();
void draw_particles();
