// PLACEHOLDER until the particle module lands.
#include "particles/particles.h"
ParticlePool particle_pool;
ParticleDot particle_dots[MAX_PARTICLES];
int32_t dot_count = 0;
void reset_particles() {}
Particle* particle_alloc() { return nullptr; }
Particle* particle_release(Particle*) { return nullptr; }
int spawn_particle(int32_t, int32_t, int32_t, Fixed16, Fixed16, Fixed16, Fixed16) { return 0; }
void burst_scatter(int32_t, int32_t, int32_t, int32_t, int32_t, Fixed16, Fixed16, int32_t) {}
void burst_ring(int32_t, int32_t, int32_t, int32_t, int32_t, Fixed16, Fixed16, int32_t) {}
void burst_cone(int32_t, int32_t, int32_t, int32_t, int32_t, Fixed16, Fixed16, int32_t) {}
void update_particles() {}
void draw_particles() {}
