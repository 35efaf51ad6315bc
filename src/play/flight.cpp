// The flight update: countdown, loss test, control byte (live or replayed), motion, edges, speed limit, exhaust.
#include <cstdlib>

#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/state.h"
#include "core/tables.h"
#include "levels/levels.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "terrain/terrain.h"

int32_t countdown_ticker = 0;

namespace {

const int32_t HALF_TURN = 512;
const int32_t FINE_TURN = 16;
const int32_t COARSE_TURN = 32;
const int32_t SCROLL_LINE = 100;
// 0.85 as a double, as an integer over 2^53 (exact: 0.85 lies in [0.5, 1)).
const int64_t DAMPING_MANTISSA = (int64_t)(0.85 * 9007199254740992.0);

struct Thrust {
    bool on = false;
    Fixed16 x = 0, y = 0;
};

int32_t wrap_angle(int32_t angle) {
    angle %= 1024;
    return angle < 0 ? angle + 1024 : angle;
}

void thrust_vector(Thrust& t) {
    t.on = true;
    t.x = cos_table[ship.angle] / 6;
    t.y = sin_table[ship.angle] / 6;
}

void fire_blast() {
    // NOTE: palette and cone draw from the game generator; replays repeat them.
    int32_t palette = game_random(0, 7);
    burst_cone(PARTICLE_SPARK, palette, 30, fixed_int(ship.x), fixed_int(ship.y), 0, 0, 100);
}

bool blast_allowed() { return record.blast_enabled == 1 && record.blast_stock > 0; }

// The control byte of a replayed frame.
void replayed_controls(Thrust& t) {
    input_bits = replay_play_frame();
    int32_t turn = (input_bits & INPUT_COARSE) ? COARSE_TURN : FINE_TURN;
    if (input_bits & INPUT_RIGHT)
        ship.angle = wrap_angle(ship.angle + turn);
    else if (input_bits & INPUT_LEFT)
        ship.angle = wrap_angle(ship.angle - turn);
    if (input_bits & INPUT_THRUST) thrust_vector(t);
    // NOTE: determinism. The recorded bit says the blast fired in the game; the
    // viewer's own blast settings are not in the replay and must not decide, and
    // watching spends none of the viewer's blasts.
    if (input_bits & INPUT_BLAST) fire_blast();
    // The pause control ends a replay, and so does the end of its record: a
    // game left through the pause menu, or a file cut short, stops where its
    // player stopped instead of flying on with no controls.
    if (frame_input.pause_pressed || replay_record_ended) {
        replay_read_run(1, 0);
        record.skill = saved_skill;
        stop_music();
        // The menus open their page when the frame has run.
        game_state = STATE_MAIN_MENU;
        choose_background(BACKGROUND_MENU);
        input_latch = 1;
        record.play_mode = PLAY_LIVE;
        replay_restore_player_settings();
    }
}

// The control byte of a live frame, from this frame's controls.
void live_controls(Thrust& t) {
    const FrameInput& in = frame_input;
    input_bits = 0;
    if (in.right) {
        if (in.slow_turn) {
            ship.angle = wrap_angle(ship.angle + FINE_TURN);
            input_bits |= INPUT_RIGHT;
        } else {
            ship.angle = wrap_angle(ship.angle + COARSE_TURN);
            input_bits |= INPUT_COARSE | INPUT_RIGHT;
        }
    } else if (in.left) {
        if (in.slow_turn) {
            ship.angle = wrap_angle(ship.angle - FINE_TURN);
            input_bits |= INPUT_LEFT;
        } else {
            ship.angle = wrap_angle(ship.angle - COARSE_TURN);
            input_bits |= INPUT_COARSE | INPUT_LEFT;
        }
    }
    if (in.confirm || record.mode == MODE_ADRENALINE) {
        input_bits |= INPUT_THRUST;
        thrust_vector(t);
    }
    if (in.blast && blast_allowed()) {
        input_bits |= INPUT_BLAST;
        fire_blast();
        record.blast_stock--;
    }
    // The pause menu takes over from the next frame, on its first row.
    if (in.pause_pressed) paused = 1;
    // NOTE: determinism. One recorded byte per live flight frame, taken after
    // the byte is complete and before the ship moves.
    replay_record_frame(input_bits);
}

// Sums with the record's gravity wrap rather than overflow: a settings file or
// replay header may hold any value there.
void move_ship(const Thrust& t) {
    ship.vx = wrap_add(ship.vx, t.x);
    ship.vy = wrap_add(ship.vy, t.y);
    ship.next_x = wrap_add(ship.next_x, ship.vx);
    ship.next_y = wrap_add(ship.next_y, ship.vy);
    ship.vx = wrap_add(ship.vx, record.ship_gravity_x);
    ship.vy = wrap_add(ship.vy, record.ship_gravity_y);
}

void keep_inside_screen() {
    const int32_t half = ship.width / 2;
    int32_t ix = fixed_int(ship.next_x);
    int32_t iy = fixed_int(ship.next_y);
    if (ix > 320 - half) {
        ship.vx = wrap_sub(0, ship.vx);
        ship.next_x = (320 - half) << 16;
        ship_lost();
    } else if (ix < -half) {
        ship.vx = wrap_sub(0, ship.vx);
        ship.next_x = 0;
        ship_lost();
    }
    const int32_t floor_y = 240 - ship.height;
    if (iy > floor_y) {
        ship.vy = wrap_sub(0, ship.vy);
        ship.next_y = floor_y << 16;
    } else if (iy < SCROLL_LINE) {
        if (scroll_pending != 0) {
            scroll_pending++;
        } else {
            ship.next_y = SCROLL_LINE << 16;
            scroll_pending = 1;
        }
    }
}

// The exact product of v and the double nearest 0.85, truncated toward zero.
// That double lies a hair below 0.85, so 20 becomes 16, not 17; a rounded
// double product would give 17. The result always fits in 32 bits.
Fixed16 damp(Fixed16 v) { return (Fixed16)(((__int128)v * DAMPING_MANTISSA) / ((__int128)1 << 53)); }

void emit_exhaust() {
    // NOTE: three spread draws from the game generator per thrusting frame, in
    // this order; replays depend on it.
    int32_t d[4];
    d[0] = wrap_angle(ship.angle + HALF_TURN);
    for (int k = 1; k < 4; k++) d[k] = wrap_angle(ship.angle + game_random(480, 544));
    Fixed16 ux[4], uy[4], sx[4], sy[4];
    for (int k = 0; k < 4; k++) {
        ux[k] = 2 * cos_table[d[k]];
        uy[k] = 2 * sin_table[d[k]];
        sx[k] = (Fixed16)(ux[k] * 0.75);
        sy[k] = (Fixed16)(uy[k] * 0.75);
    }
    // From where the ship was last drawn.
    float nozzle_x = (float)ship_shape.x + ship_vertices[3].x;
    float nozzle_y = (float)ship_shape.y + ship_vertices[3].y;
    const Fixed16 nx = to_fixed(nozzle_x);
    const Fixed16 ny = to_fixed(nozzle_y);
    const Fixed16 one = 65536;
    struct Spawn {
        int32_t period;
        Fixed16 x, y, vx, vy;
    };
    const Spawn spawns[10] = {
        {8, nx, ny, ux[0], uy[0]},        {10, nx + one, ny, sx[0], sy[0]}, {8, nx, ny + one, ux[1], uy[1]},
        {10, nx - one, ny, sx[1], sy[1]}, {8, nx, ny - one, ux[2], uy[2]},  {10, nx, ny, sx[2], sy[2]},
        {8, nx + one, ny, ux[3], uy[3]},  {10, nx, ny + one, sx[3], sy[3]}, {8, nx - one, ny, ux[0], uy[0]},
        {10, nx, ny - one, sx[0], sy[0]},
    };
    for (const Spawn& s : spawns) spawn_particle(PARTICLE_FADE, record.flame_colours, s.period, s.x, s.y, s.vx, s.vy);
}

}  // namespace

int32_t approx_distance(int32_t a, int32_t b) {
    // In 64 bits so that INT32_MIN has a magnitude; the estimate saturates.
    int64_t A = std::llabs((long long)a);
    int64_t B = std::llabs((long long)b);
    int64_t m = A < B ? A : B;
    int64_t d = A + B - m / 2 - m / 4 + m / 8;
    return d > INT32_MAX ? INT32_MAX : (int32_t)d;
}

void update_flight() {
    Thrust thrust;

    countdown_ticker--;
    if (countdown_ticker <= 0) {
        record.countdown--;
        countdown_ticker = COUNTDOWN_FRAMES;
    }

    if (ship_hits_terrain() == 1 || record.countdown <= 0) ship_lost();

    if (record.play_mode == PLAY_REPLAY)
        replayed_controls(thrust);
    else
        live_controls(thrust);

    move_ship(thrust);
    keep_inside_screen();

    if (approx_distance(ship.vx, ship.vy) >= record.max_speed) {
        ship.vx = damp(ship.vx);
        ship.vy = damp(ship.vy);
    }

    ship.x = ship.next_x;
    ship.y = ship.next_y;

    if (thrust.on) emit_exhaust();
}
