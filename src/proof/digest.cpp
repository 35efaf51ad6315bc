// Frame digests: the state a replay must reproduce, hashed and compared field by field.
#include "proof/digest.h"

#include <cinttypes>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/state.h"
#include "core/record.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/ship.h"
#include "random/random.h"
#include "terrain/terrain.h"

namespace {

// Turns the live game state into one FrameDigest per frame and compares whole runs of them.
// take_digest copies the ship, record, pool and terrain globals, and the FIELDS table then drives
// hashing, comparison and printing, so these cover the same fields in the same order. A game's
// chain can be built at once from a vector or step by step during play, with the same result.
const uint64_t FNV_OFFSET = 14695981039346656037ull;
const uint64_t FNV_PRIME = 1099511628211ull;

void fnv_byte(uint64_t& h, uint8_t b) {
    h ^= b;
    h *= FNV_PRIME;
}

// Takes the lowest byte first by shifting, so the hash does not depend on the machine's byte
// order.
void fnv_u64(uint64_t& h, uint64_t v) {
    for (int i = 0; i < 8; i++) fnv_byte(h, (uint8_t)(v >> (8 * i)));
}

// Eight pixels as one byte, bit k set when pixel k is rock.
inline uint8_t rock_bits(const uint16_t* p) {
#if defined(__SSE2__)
    // Empty pixels compare as all ones, so the mask has a bit set for space and is inverted to
    // mean rock. With only pixel 0 rock the low mask byte is 0xFE and the result 0x01, as in the
    // plain loop below; both branches must agree or hashes would differ between builds.
    const __m128i space = _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i*)p), _mm_setzero_si128());
    return (uint8_t)~_mm_movemask_epi8(_mm_packs_epi16(space, space));
#else
    uint8_t bits = 0;
    for (int k = 0; k < 8; k++) bits = (uint8_t)(bits | ((p[k] != 0 ? 1 : 0) << k));
    return bits;
#endif
}

void fnv_page(uint64_t& h, const TerrainPage* page) {
    for (int y = 0; y < PAGE_HEIGHT; y++) {
        const uint16_t* row = page->pixels[y];
        for (int x = 0; x < PAGE_WIDTH; x += 8) fnv_byte(h, rock_bits(row + x));
    }
}

struct Field {
    const char* name;
    uint64_t (*get)(const FrameDigest&);
};

// Going through int64_t sign-extends, so a 32-bit -1 becomes eight 0xFF bytes and casts back to -1
// for printing.
#define DIGEST_FIELD(f) {#f, [](const FrameDigest& d) { return (uint64_t)(int64_t)d.f; }}
// The order here sets the hash and decides which field first_mismatch names when several differ in
// one frame.
const Field FIELDS[] = {
    DIGEST_FIELD(x),         DIGEST_FIELD(y),         DIGEST_FIELD(vx),        DIGEST_FIELD(vy),
    DIGEST_FIELD(angle),     DIGEST_FIELD(score),     DIGEST_FIELD(lines),     DIGEST_FIELD(stage),
    DIGEST_FIELD(countdown), DIGEST_FIELD(lives),     DIGEST_FIELD(game_state), DIGEST_FIELD(particles),
    DIGEST_FIELD(debris),    DIGEST_FIELD(terrain),   DIGEST_FIELD(scroll_y),  DIGEST_FIELD(draws),
};
#undef DIGEST_FIELD

}  // namespace

uint64_t terrain_hash() {
    uint64_t h = FNV_OFFSET;
    fnv_page(h, current_page);
    fnv_page(h, next_page);
    return h;
}

FrameDigest take_digest(uint64_t draws_base) {
    FrameDigest d;
    d.x = ship.x;
    d.y = ship.y;
    d.vx = ship.vx;
    d.vy = ship.vy;
    d.angle = ship.angle;
    d.score = record.score;
    d.lines = record.lines_climbed;
    d.stage = record.stage;
    d.countdown = record.countdown;
    d.lives = record.lives;
    d.game_state = game_state;
    d.particles = particle_pool.live_count;
    d.debris = debris_pool.live_count;
    d.terrain = terrain_hash();
    d.scroll_y = scroll_y;
    // Counted from the base, so games begun at different counter values can match: base 500 and
    // counter 512 give 12.
    d.draws = game_random_draws - draws_base;
    return d;
}

uint64_t digest_value(const FrameDigest& d) {
    uint64_t h = FNV_OFFSET;
    for (const Field& f : FIELDS) fnv_u64(h, f.get(d));
    return h;
}

uint64_t digest_chain(const std::vector<FrameDigest>& frames) {
    uint64_t h = DIGEST_CHAIN_START;
    for (const FrameDigest& d : frames) h = digest_chain_step(h, d);
    return h;
}

// The chain is taken by value, so the caller must keep the returned value for the next step.
uint64_t digest_chain_step(uint64_t chain, const FrameDigest& d) {
    fnv_u64(chain, digest_value(d));
    return chain;
}

DigestMismatch first_mismatch(const std::vector<FrameDigest>& a, const std::vector<FrameDigest>& b) {
    DigestMismatch m;
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        for (const Field& f : FIELDS) {
            const uint64_t va = f.get(a[i]), vb = f.get(b[i]);
            if (va == vb) continue;
            m.frame = (long)i;
            m.field = f.name;
            char text[96];
            snprintf(text, sizeof text, "%" PRId64 " against %" PRId64, (int64_t)va, (int64_t)vb);
            m.detail = text;
            return m;
        }
    }
    // Reached only when all shared frames agree: 3 frames against 5 give frame 3, the first index
    // the shorter run lacks.
    if (a.size() != b.size()) {
        m.frame = (long)n;
        m.field = "length";
        m.detail = std::to_string(a.size()) + " frames against " + std::to_string(b.size());
    }
    return m;
}

std::string describe(const FrameDigest& d) {
    std::string s;
    for (const Field& f : FIELDS) {
        if (!s.empty()) s += ' ';
        s += f.name;
        s += '=';
        s += std::to_string((int64_t)f.get(d));
    }
    return s;
}
