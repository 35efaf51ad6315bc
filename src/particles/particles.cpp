// The particle pool with its free and active lists, spawning, the three burst
// emitters and the plotting of the draw list.
#include "particles/particles.h"

#include <SDL/SDL.h>

#include "core/tables.h"
#include "core/text.h"
#include "core/video.h"
#include "random/random.h"

ParticlePool particle_pool;
ParticleDot particle_dots[MAX_PARTICLES];
int32_t dot_count = 0;

namespace {

// Whole screen pixels to Fixed16, wrapping like every other sum the callers can push.
inline Fixed16 whole_to_fixed(int32_t v) { return (Fixed16)((uint32_t)v << 16); }

// A direction of whole degrees at whole speed s plus a base velocity.
inline Fixed16 direction_component(Fixed16 unit, int32_t s, Fixed16 base) {
    return wrap_add((Fixed16)((uint32_t)unit * (uint32_t)s), base);
}

// Particles from one point at one shared speed, each at a whole-degree angle of
// first_angle plus a draw of 0..angle_span.
void burst_from_point(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0,
                      int32_t n, int32_t first_angle, int32_t angle_span) {
    // NOTE: the shared speed is drawn even when no particle follows.
    const int32_t s = game_random(2, 6);
    for (int32_t i = 0; i < n; i++) {
        const int32_t a = game_random(0, angle_span) + first_angle;
        if (!spawn_particle(kind, palette, period, whole_to_fixed(x), whole_to_fixed(y),
                            direction_component(cos_deg_table[a], s, vx0),
                            direction_component(sin_deg_table[a], s, vy0)))
            return;
    }
}

}  // namespace

void reset_particles() {
    node_pool_reset(particle_pool.nodes, MAX_PARTICLES, particle_pool.active, particle_pool.free);
    particle_pool.live_count = 0;
}

void node_pool_reset(Particle* nodes, int count, Particle*& active, Particle*& free) {
    for (int i = 0; i < count; i++) {
        Particle& p = nodes[i];
        p = Particle{};
        p.kind = PARTICLE_FADE;
        p.next = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
    free = &nodes[0];
    active = nullptr;
}

Particle* node_pool_take(Particle*& active, Particle*& free) {
    Particle* p = free;
    if (!p) return nullptr;
    free = p->next;
    p->prev = nullptr;
    p->next = active;
    if (active) active->prev = p;
    active = p;
    return p;
}

Particle* node_pool_give_back(Particle*& active, Particle*& free, Particle* node) {
    Particle* successor = node->next;
    if (node->prev)
        node->prev->next = successor;
    else
        active = successor;
    if (successor) successor->prev = node->prev;
    node->prev = nullptr;
    node->next = free;
    free = node;
    return successor;
}

Particle* particle_alloc() { return node_pool_take(particle_pool.active, particle_pool.free); }

Particle* particle_release(Particle* node) {
    return node_pool_give_back(particle_pool.active, particle_pool.free, node);
}

int spawn_particle(int32_t kind, int32_t palette, int32_t period, Fixed16 x, Fixed16 y, Fixed16 vx, Fixed16 vy) {
    if (particle_pool.live_count >= MAX_PARTICLES) return 0;
    Particle* p = particle_alloc();
    if (!p) return 0;
    particle_pool.live_count++;
    // The exhaust palette comes from the record, which a settings file or replay
    // can fill with anything: keep the colour indices inside the ramp.
    if (palette < 0) palette = 0;
    if (palette > PALETTE_COUNT - 1) palette = PALETTE_COUNT - 1;
    p->kind = kind;
    p->period = period;
    p->x = x / 2;
    p->y = y / 2;
    p->vx = vx;
    p->vy = vy;
    p->age = 0;
    p->first_colour = PALETTE_SIZE * palette;
    p->last_colour = PALETTE_SIZE * palette + PALETTE_SIZE - 1;
    // NOTE: a flicker particle draws its first colour from the game generator.
    p->colour = kind == PARTICLE_FLICKER ? game_random(p->first_colour, p->last_colour) : p->first_colour;
    return 1;
}

void burst_scatter(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0,
                   int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        // NOTE: angle, speed, dy, dx in this order, before the spawn that may fail.
        const int32_t a = game_random(0, 359);
        const int32_t s = game_random(2, 6);
        const int32_t dy = game_random(-4, 4);
        const int32_t dx = game_random(-4, 4);
        if (!spawn_particle(kind, palette, period, whole_to_fixed(wrap_add(x, dx)), whole_to_fixed(wrap_add(y, dy)),
                            direction_component(cos_deg_table[a], s, vx0),
                            direction_component(sin_deg_table[a], s, vy0)))
            return;
    }
}

void burst_ring(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0,
                int32_t n) {
    burst_from_point(kind, palette, period, x, y, vx0, vy0, n, 0, 359);
}

void burst_cone(int32_t kind, int32_t palette, int32_t period, int32_t x, int32_t y, Fixed16 vx0, Fixed16 vy0,
                int32_t n) {
    burst_from_point(kind, palette, period, x, y, vx0, vy0, n, 250, 39);  // 250..289 degrees: a cone pointing up
}

void draw_particles() {
    if (!play_surface) return;
    if (SDL_LockSurface(play_surface) == 0) {
        uint8_t* pixels = (uint8_t*)play_surface->pixels;
        const int pitch = play_surface->pitch;
        const int32_t w = play_surface->w;
        const int32_t h = play_surface->h;
        const int32_t count = dot_count < MAX_PARTICLES ? dot_count : MAX_PARTICLES;
        for (int32_t i = 0; i < count; i++) {
            const ParticleDot& d = particle_dots[i];
            if (d.x < 0 || d.y < 0 || d.x >= w || d.y >= h) continue;
            ((uint16_t*)(pixels + (size_t)d.y * pitch))[d.x] = d.pixel;
        }
        SDL_UnlockSurface(play_surface);
    }
    if (screen) {
        SDL_Rect field = {0, 0, 160, 120};
        blit_doubled(screen, play_surface, &field);
    }
}
