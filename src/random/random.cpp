// MT19937 and taus88 with the inclusive, rejection-sampled range draw.
#include "random/random.h"

// Two independent generators live in globals, and one range draw template serves both, taking the
// generator as its parameter. Game outputs come from a block of 624 words rebuilt once index
// reaches its end; misc outputs step three words on each call. An extra draw from either shifts
// what its later callers get.
GameRandomState game_random_state = {{0}, 625};
MiscRandomState misc_random_state = {390451501u, 613566701u, 858993401u};
uint64_t game_random_draws = 0;

void random_reset_all() {
    game_random_state = GameRandomState{{0}, 625};
    misc_random_state = MiscRandomState{390451501u, 613566701u, 858993401u};
    game_random_draws = 0;
}

void game_random_seed(uint32_t seed) {
    uint32_t* w = game_random_state.words;
    w[0] = seed;
    for (uint32_t i = 1; i < 624; i++) w[i] = 1812433253u * (w[i - 1] ^ (w[i - 1] >> 30)) + i;
    game_random_state.index = 624;
}

uint32_t game_random_next() {
    GameRandomState& s = game_random_state;
    if (s.index >= 624) {
        if (s.index == 625) game_random_seed(GAME_RANDOM_DEFAULT_SEED);
        // Renewed in place, so ascending order matters: from k = 227 on, (k + 397) % 624 reads
        // words this pass has already replaced.
        for (int k = 0; k < 624; k++) {
            uint32_t y = (s.words[k] & 0x80000000u) | (s.words[(k + 1) % 624] & 0x7FFFFFFFu);
            s.words[k] = s.words[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
        }
        s.index = 0;
    }
    uint32_t y = s.words[s.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    game_random_draws++;
    return y;
}

namespace {

template <uint32_t (*Next)()>
int32_t range_draw(int32_t lo, int32_t hi) {
    uint32_t n = (uint32_t)hi - (uint32_t)lo + 1u;
    if (n == 0) return (int32_t)Next();  // the full 32-bit range
    // For 1..6, n is 6 and limit 715827882, so the four outputs from 4294967292 up give q = 6 and
    // are drawn again; one call can therefore use several outputs.
    uint32_t limit = 4294967295u / n;
    uint32_t q;
    do {
        q = Next() / limit;
    } while (q >= n);
    return (int32_t)((uint32_t)lo + q);
}

}  // namespace

int32_t game_random(int32_t lo, int32_t hi) { return range_draw<game_random_next>(lo, hi); }

void misc_random_seed(uint32_t s1, uint32_t s2, uint32_t s3) {
    // A smaller seed leaves the old word in place: z1 = 1 would step to 0 and stay there.
    if (s1 > 2) misc_random_state.z1 = s1;
    if (s2 > 8) misc_random_state.z2 = s2;
    if (s3 > 16) misc_random_state.z3 = s3;
    misc_random_next();
}

uint32_t misc_random_next() {
    MiscRandomState& s = misc_random_state;
    uint32_t b;
    b = ((s.z1 << 13) ^ s.z1) >> 19;
    s.z1 = ((s.z1 & 0xFFFFFFFEu) << 12) ^ b;
    b = ((s.z2 << 2) ^ s.z2) >> 25;
    s.z2 = ((s.z2 & 0xFFFFFFF8u) << 4) ^ b;
    b = ((s.z3 << 3) ^ s.z3) >> 11;
    s.z3 = ((s.z3 & 0xFFFFFFF0u) << 17) ^ b;
    return s.z1 ^ s.z2 ^ s.z3;
}

int32_t misc_random(int32_t lo, int32_t hi) { return range_draw<misc_random_next>(lo, hi); }
