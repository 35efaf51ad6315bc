// The two random generators: the game generator (MT19937, reproduced by replays)
// and the misc generator (taus88, for choices replays need not reproduce).
#pragma once
#include <cstdint>

const uint32_t GAME_RANDOM_DEFAULT_SEED = 5489;

struct GameRandomState {
    uint32_t words[624];
    int32_t index;  // 625: never seeded
};
struct MiscRandomState {
    uint32_t z1, z2, z3;
};

extern GameRandomState game_random_state;
extern MiscRandomState misc_random_state;
// Number of outputs the game generator has produced since start-up; tests use it
// to prove that a replay takes exactly the draws of the recorded game.
extern uint64_t game_random_draws;

void game_random_seed(uint32_t seed);
uint32_t game_random_next();
// Uniform integer in lo..hi inclusive; requires hi >= lo.
int32_t game_random(int32_t lo, int32_t hi);

void misc_random_seed(uint32_t s1, uint32_t s2, uint32_t s3);
uint32_t misc_random_next();
int32_t misc_random(int32_t lo, int32_t hi);

// Back to the state of a fresh process (never seeded, taus88 initial values).
void random_reset_all();
