// The game generator against std::mt19937 and taus88 against an independent reference.
#include <gtest/gtest.h>

#include <random>

#include "random/random.h"

TEST(GameRandom, UnseededDrawsEqualStdMt19937WithDefaultSeed) {
    random_reset_all();
    std::mt19937 reference;  // default seed 5489
    for (int i = 0; i < 5000; i++) ASSERT_EQ(game_random_next(), reference()) << "draw " << i;
}

TEST(GameRandom, SeededDrawsEqualStdMt19937) {
    for (uint32_t seed : {0u, 1u, 42u, 5489u, 0x10000000u, 0xFFFFFFFFu}) {
        random_reset_all();
        game_random_seed(seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 2000; i++) ASSERT_EQ(game_random_next(), reference()) << "seed " << seed << " draw " << i;
        // Seeding again restarts the same sequence.
        game_random_seed(seed);
        std::mt19937 again(seed);
        for (int i = 0; i < 700; i++) ASSERT_EQ(game_random_next(), again());
    }
}

TEST(GameRandom, RangeDrawIsInclusiveAndUniform) {
    random_reset_all();
    game_random_seed(7);
    int counts[10] = {};
    for (int i = 0; i < 100000; i++) {
        int32_t v = game_random(0, 9);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9);
        counts[v]++;
    }
    for (int c : counts) {
        EXPECT_GT(c, 9500);
        EXPECT_LT(c, 10500);
    }
    // Negative ranges and the single value both work; a single value still draws.
    uint64_t before = game_random_draws;
    EXPECT_EQ(game_random(5, 5), 5);
    EXPECT_GE(game_random_draws, before + 1);
    for (int i = 0; i < 1000; i++) {
        int32_t v = game_random(-4, 4);
        ASSERT_GE(v, -4);
        ASSERT_LE(v, 4);
    }
}

TEST(GameRandom, RangeDrawFollowsTheRejectionRule) {
    // Same rule computed by hand from the reference generator.
    random_reset_all();
    game_random_seed(99);
    std::mt19937 reference(99);
    for (int i = 0; i < 1000; i++) {
        uint32_t n = 7, limit = 4294967295u / n, q;
        do q = reference() / limit; while (q >= n);
        ASSERT_EQ(game_random(10, 16), (int32_t)(10 + q));
    }
}

namespace {
// taus88 as published, written independently of the game's code.
struct Taus88 {
    uint32_t s1 = 390451501u, s2 = 613566701u, s3 = 858993401u;
    uint32_t next() {
        uint32_t b;
        b = (((s1 << 13) ^ s1) >> 19);
        s1 = (((s1 & 4294967294u) << 12) ^ b);
        b = (((s2 << 2) ^ s2) >> 25);
        s2 = (((s2 & 4294967288u) << 4) ^ b);
        b = (((s3 << 3) ^ s3) >> 11);
        s3 = (((s3 & 4294967280u) << 17) ^ b);
        return s1 ^ s2 ^ s3;
    }
};
}  // namespace

TEST(MiscRandom, MatchesTaus88Reference) {
    struct Case {
        uint32_t s1, s2, s3;
        bool take1, take2, take3;
    } cases[] = {
        {12345, 67890, 13579, true, true, true},
        {1, 5, 10, false, false, false},   // all refused
        {2, 8, 16, false, false, false},   // equal to the thresholds: refused
        {3, 9, 17, true, true, true},      // one above: taken
        {1000, 3, 100000, true, false, true},
    };
    for (const Case& c : cases) {
        random_reset_all();
        misc_random_seed(c.s1, c.s2, c.s3);
        Taus88 ref;
        if (c.take1) ref.s1 = c.s1;
        if (c.take2) ref.s2 = c.s2;
        if (c.take3) ref.s3 = c.s3;
        ref.next();  // seeding discards one draw
        for (int i = 0; i < 500; i++) ASSERT_EQ(misc_random_next(), ref.next()) << "seeds " << c.s1 << "," << c.s2;
    }
}

TEST(MiscRandom, DrawsNeverMoveTheGameGenerator) {
    random_reset_all();
    game_random_seed(1234);
    std::mt19937 reference(1234);
    for (int i = 0; i < 100; i++) {
        misc_random(0, 63);
        ASSERT_EQ(game_random_next(), reference());
    }
}
