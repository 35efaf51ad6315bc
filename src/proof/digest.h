// Per-frame digests of the game state, to prove that a replay plays the recorded game.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

// What a frame leaves behind that a replay must reproduce. Nothing here depends
// on the media: the landscape enters as rock or space per pixel, since its
// colours come from the level style, which a replay may choose differently.
struct FrameDigest {
    Fixed16 x, y, vx, vy;
    int32_t angle;
    int32_t score, lines, stage, countdown, lives;
    int32_t game_state;
    int32_t particles, debris;
    uint64_t terrain;
    int32_t scroll_y;
    uint64_t draws;  // game generator draws since the frame that started the game
};

// FNV-1a over both landscape pages, current_page first, one bit per pixel.
uint64_t terrain_hash();
// The state now; draws_base is game_random_draws before the game's start frame.
FrameDigest take_digest(uint64_t draws_base);
// FNV-1a over every field in a fixed order and width.
uint64_t digest_value(const FrameDigest& d);
// One value for a whole game: FNV-1a over the frames' values in order.
uint64_t digest_chain(const std::vector<FrameDigest>& frames);
// The chain of no frames, and the chain one frame longer, for games digested
// as they are played.
const uint64_t DIGEST_CHAIN_START = 14695981039346656037ull;
uint64_t digest_chain_step(uint64_t chain, const FrameDigest& d);

// The first frame and field in which two digests differ; frame -1 when neither
// differs, also in length. At the end of the shorter sequence the field is "length".
struct DigestMismatch {
    long frame = -1;
    std::string field;
    std::string detail;
};
DigestMismatch first_mismatch(const std::vector<FrameDigest>& a, const std::vector<FrameDigest>& b);
std::string describe(const FrameDigest& d);
