// Particle motion: gravity, the four walls of the field, the terrain impact that
// bounces or erodes, ageing, sparks shedding children, and the draw list.
#include <cmath>

#include "core/record.h"
#include "core/state.h"
#include "levels/ripple.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "particles/ramp.h"
#include "random/random.h"
#include "terrain/terrain.h"

namespace {

const int32_t DEBRIS_PERIOD = 8;

// Outcome of the landscape step for one particle.
enum Impact { IMPACT_NONE, IMPACT_KILLED };

// NOTE: one game_random draw when the particle's pixel is rock.
Impact impact_test(Particle* p, int32_t px, int32_t py, int32_t threshold) {
    uint16_t& pixel = terrain_pixel_at(px, py);
    if (pixel == 0) return IMPACT_NONE;
    const int32_t r = game_random(1, 3);
    if (r == 1 || p->colour >= threshold) {
        p->vx = bounce_velocity(p->vx);
        p->vy = bounce_velocity(p->vy);
        return IMPACT_NONE;
    }
    pixel = 0;
    spawn_debris(DEBRIS_PERIOD, p->x, p->y, p->vx, p->vy);
    return record.skill == SKILL_HARD ? IMPACT_KILLED : IMPACT_NONE;
}

void shed_child(const Particle* parent) {
    Particle* child = particle_alloc();
    if (!child) return;
    child->kind = PARTICLE_FADE;
    child->x = parent->x;
    child->y = parent->y;
    child->vx = parent->vx >> 1;
    child->vy = parent->vy >> 1;
    child->age = 0;
    child->period = parent->period / 3;
    child->first_colour = parent->first_colour;
    child->last_colour = parent->last_colour;
    child->colour = parent->colour;
    particle_pool.live_count++;
}

// Steps the colour every period frames; false once it has run past the palette.
bool fade(Particle* p) {
    p->age++;
    if (p->age >= p->period) {
        p->age = 0;
        p->colour++;
        if (p->colour > p->last_colour) return false;
    }
    return true;
}

// NOTE: the flicker colour draw and the spark's shedding draw come after the impact draw.
bool age_particle(Particle* p) {
    switch (p->kind) {
    case PARTICLE_FLICKER:
        p->colour = game_random(p->first_colour, p->last_colour);
        p->age++;
        return p->age < p->period;
    case PARTICLE_SPARK:
        if (!fade(p)) return false;
        if (game_random(0, 5) == 1 && particle_pool.live_count < MAX_PARTICLES) shed_child(p);
        return true;
    default:
        return fade(p);
    }
}

// The body of move_in_field, inlined into the particle walk.
inline void move_one(Particle* p) {
    // Gravity comes from a settings file or replay header: every sum wraps in 32 bits.
    p->x = wrap_add(p->x, p->vx);
    p->y = wrap_add(p->y, p->vy);
    p->vx = wrap_add(p->vx, record.particle_gravity_x);
    p->vy = wrap_add(p->vy, record.particle_gravity_y);
    if (p->y > FIELD_BOTTOM) {
        p->y = FIELD_BOTTOM;
        p->vy = bounce_velocity(p->vy);
    }
    if (p->x > FIELD_RIGHT) {
        p->x = FIELD_RIGHT;
        p->vx = bounce_velocity(p->vx);
    }
    if (p->x < 0) {
        p->x = 0;
        p->vx = bounce_velocity(p->vx);
    }
    if (p->y < 0) {
        p->y = 0;
        p->vy = bounce_velocity(p->vy);
    }
}

}  // namespace

Fixed16 bounce_velocity(Fixed16 v) {
    // |v| * 0.7 of any 32-bit value lies inside the 32-bit range; the clamp only
    // documents that the conversion can never overflow.
    double b = std::trunc(-(double)v * BOUNCE_FACTOR);
    if (b > (double)INT32_MAX) b = (double)INT32_MAX;
    if (b < (double)INT32_MIN) b = (double)INT32_MIN;
    return (Fixed16)b;
}

void move_in_field(Particle* p) { move_one(p); }

void update_particles() {
    dot_count = 0;
    Particle* p = particle_pool.active;
    while (p) {
        move_one(p);
        const int32_t px = p->x >> 16;
        const int32_t py = p->y >> 16;
        bool alive = true;
        switch (game_state) {
        case STATE_PLAYING:
            alive = impact_test(p, px, py, p->last_colour) == IMPACT_NONE;
            break;
        case STATE_SHIP_LOST:
        case STATE_GAME_OVER:
            if (p->kind == PARTICLE_FADE) {
                if (py > 0) ripple_disturb(px, py, RIPPLE_STRENGTH);
                alive = impact_test(p, px, py, p->last_colour - 1) == IMPACT_NONE;
            }
            break;
        case STATE_MAIN_MENU:
        case STATE_START_MENU:
        case STATE_OPTIONS:
            if (p->kind == PARTICLE_FADE && py > 0) ripple_disturb(px, py, RIPPLE_STRENGTH);
            break;
        default:
            break;
        }
        if (alive) alive = age_particle(p);
        if (!alive) {
            p = particle_release(p);
            particle_pool.live_count--;
            continue;
        }
        if (dot_count < MAX_PARTICLES) particle_dots[dot_count++] = {px, py, particle_ramp[p->colour]};
        p = p->next;
    }
}
