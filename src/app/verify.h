// A replay played headless from its start to its end, compared with what its
// header claims: the proof behind every high score.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "proof/digest.h"
#include "replay/replay.h"

// One hour of game time: no replay is played further.
const int64_t VERIFY_MAX_FRAMES = 144000;

enum VerifyStatus {
    VERIFY_OK,          // game over, with the header's score and lines
    VERIFY_MISMATCH,    // game over, with another score or other lines
    VERIFY_INCOMPLETE,  // the record ran out before the game was over
    VERIFY_TOO_LONG,    // still flying after the frame limit
    VERIFY_UNPLAYABLE,  // not a replay the game can play (the reason says why)
};

struct VerifyResult {
    VerifyStatus status = VERIFY_UNPLAYABLE;
    ReplayHeader header{};
    uint32_t score = 0;  // what the replay scored
    int32_t lines = 0;
    int64_t frames = 0;  // flight and explosion frames played
    int64_t control_frames = 0;  // recorded control bytes the game read
    uint64_t chain = 0;  // digest_chain of every frame's digest, when on_frame was given
    std::string reason;
};

// Plays the replay at path in the headless game (headless_startup first),
// from the clean state of reset_for_replay, until its game is over, its
// record runs out or max_frames have been played. on_frame, when given, sees
// every frame's digest as the game proof takes it.
VerifyResult verify_replay(const char* path, int64_t max_frames = VERIFY_MAX_FRAMES,
                           const std::function<void(const FrameDigest&)>& on_frame = nullptr);

// The same for a replay's bytes in memory: the game opens no file for them.
VerifyResult verify_replay_bytes(const std::string& replay, int64_t max_frames = VERIFY_MAX_FRAMES,
                                 const std::function<void(const FrameDigest&)>& on_frame = nullptr);

// verify_replay_bytes with each_frame called after every frame played, the
// game's state as that frame left it (and no digest taken).
VerifyResult play_replay_bytes(const std::string& replay, const std::function<void()>& each_frame,
                               int64_t max_frames = VERIFY_MAX_FRAMES);

const char* verify_status_name(VerifyStatus status);

// What makes a game that game and no other, as bytes to hash: the seed, the
// variant, the skill, the five tuning values and the controls of its first
// control_frames frames (those its verification read: what follows the game
// over decides nothing), each frame's byte reduced to what the flight reads
// of it, as runs of equal bytes however the file split them. The name, the
// format word, the claimed figures and anything after those frames are not in
// it. Empty when the bytes are no playable replay or record fewer frames.
std::string game_identity_bytes(const std::string& replay, int64_t control_frames);
