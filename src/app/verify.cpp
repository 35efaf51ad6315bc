// Headless verification of a replay, frame by frame as a viewer's game plays it.
#include "app/verify.h"

#include <cstdio>

#include "app/headless.h"
#include "app/states.h"
#include "core/files.h"
#include "core/record.h"
#include "play/play.h"
#include "random/random.h"

// Runs a replay through the game's own frame step with nothing shown and judges the outcome
// against the header. The entry points check the header first, choose what the playback reads (a
// path or bytes in memory) and leave the rest to play_to_end, which drives the game's global state
// and fills the VerifyResult. Since that state is shared, replays have to be played one after
// another. game_identity_bytes plays nothing: it reduces the recorded controls to bytes for
// hashing.
const char* verify_status_name(VerifyStatus status) {
    switch (status) {
    case VERIFY_OK: return "ok";
    case VERIFY_MISMATCH: return "MISMATCH";
    case VERIFY_INCOMPLETE: return "INCOMPLETE";
    case VERIFY_TOO_LONG: return "TOO LONG";
    default: return "UNPLAYABLE";
    }
}

namespace {

// Plays the replay the playback reads (replay_path or the bytes in memory)
// whose header r holds.
void play_to_end(VerifyResult& r, int64_t max_frames, const std::function<void(const FrameDigest&)>& on_frame,
                 const std::function<void()>& each_frame = nullptr) {
    reset_for_replay();
    // As the menus start a replay: the start ends the update, the drawing follows.
    const uint64_t base = game_random_draws;
    // Zeroed before the start, since the count is read back below as control_frames.
    replay_frames_played = 0;
    // A failed start leaves status at its default, VERIFY_UNPLAYABLE.
    if (start_replay() != 1) {
        r.reason = "cannot be played";
        return;
    }
    render_state();
    uint64_t chain = DIGEST_CHAIN_START;
    while (game_in_flight() && r.frames < max_frames) {
        advance_frame();
        r.frames++;
        if (each_frame) each_frame();
        // The digest costs more than the frame: taken only when someone looks.
        if (on_frame) {
            const FrameDigest d = take_digest(base);
            chain = digest_chain_step(chain, d);
            on_frame(d);
        }
    }
    // The results are taken from the globals here, ahead of the closing reset_for_replay.
    r.chain = chain;
    r.control_frames = replay_frames_played;
    r.score = (uint32_t)record.score;
    r.lines = record.lines_climbed;
    // The state decides, not the frame count: a game that ends on exactly frame max_frames is
    // still judged by its score and lines.
    if (game_state == STATE_GAME_OVER)
        r.status = r.score == r.header.final_score && r.lines == r.header.final_lines ? VERIFY_OK : VERIFY_MISMATCH;
    else if (game_in_flight())
        r.status = VERIFY_TOO_LONG;
    else
        r.status = VERIFY_INCOMPLETE;
    reset_for_replay();
}

// The flight's reading of a control byte: right before left, the coarse bit
// only with a turn, the bits it never tests dropped.
uint8_t controls_read(uint8_t bits) {
    // Left, right and coarse together read as right and coarse; coarse alone reads as 0, the same
    // as no control held.
    const uint8_t turn = (bits & INPUT_RIGHT) ? INPUT_RIGHT : (bits & INPUT_LEFT) ? INPUT_LEFT : 0;
    return (uint8_t)((bits & (INPUT_THRUST | INPUT_BLAST)) | turn | (turn ? bits & INPUT_COARSE : 0));
}

// Appends v in a fixed byte order, so the bytes to hash don't depend on the machine.
void put_word(std::string& out, uint32_t v) {
    uint8_t b[4];
    put_le32(b, v);
    out.append((const char*)b, 4);
}

}  // namespace

VerifyResult verify_replay(const char* path, int64_t max_frames,
                           const std::function<void(const FrameDigest&)>& on_frame) {
    VerifyResult r;
    r.reason = replay_file_problem(path, r.header);
    if (!r.reason.empty()) return r;
    // No bytes in memory, so the playback reads replay_path.
    replay_play_from_memory(nullptr, 0);
    snprintf(replay_path, sizeof replay_path, "%s", path);
    play_to_end(r, max_frames, on_frame);
    return r;
}

VerifyResult verify_replay_bytes(const std::string& replay, int64_t max_frames,
                                 const std::function<void(const FrameDigest&)>& on_frame) {
    VerifyResult r;
    const uint8_t* bytes = (const uint8_t*)replay.data();
    r.reason = replay_header_problem(bytes, replay.size(), r.header);
    if (!r.reason.empty()) return r;
    replay_play_from_memory(bytes, replay.size());
    play_to_end(r, max_frames, on_frame);
    // Ends playback from memory, so a later replay named by path is not taken from these bytes.
    replay_play_from_memory(nullptr, 0);
    return r;
}

VerifyResult play_replay_bytes(const std::string& replay, const std::function<void()>& each_frame, int64_t max_frames) {
    VerifyResult r;
    const uint8_t* bytes = (const uint8_t*)replay.data();
    r.reason = replay_header_problem(bytes, replay.size(), r.header);
    if (!r.reason.empty()) return r;
    replay_play_from_memory(bytes, replay.size());
    play_to_end(r, max_frames, nullptr, each_frame);
    replay_play_from_memory(nullptr, 0);
    return r;
}

// The result is eight 4-byte words, then five bytes for each run: its length and its control byte.
// Changing the order or the widths changes every identity.
std::string game_identity_bytes(const std::string& replay, int64_t control_frames) {
    const uint8_t* bytes = (const uint8_t*)replay.data();
    ReplayHeader h;
    if (control_frames < 0 || !replay_header_problem(bytes, replay.size(), h).empty()) return "";
    std::string out;
    for (uint32_t v : {h.seed, (uint32_t)h.mode, (uint32_t)h.skill, (uint32_t)h.particle_gravity_x,
                       (uint32_t)h.particle_gravity_y, (uint32_t)h.ship_gravity_x, (uint32_t)h.ship_gravity_y,
                       (uint32_t)h.tuning_spare})
        put_word(out, v);
    int64_t run = 0;
    uint8_t held = 0;
    const auto flush = [&] {
        // True at the first change of controls, when nothing has been counted yet, and when
        // control_frames is 0.
        if (run == 0) return;
        put_word(out, (uint32_t)run);
        out += (char)held;
    };
    const int64_t given = replay_each_run(bytes, replay.size(), control_frames, [&](uint8_t byte, int64_t frames) {
        const uint8_t read = controls_read(byte);
        // Compared after the reduction, so 5 frames of left and right followed by 3 of right alone
        // become one run of 8.
        if (read != held) {
            flush();
            held = read;
            run = 0;
        }
        run += frames;
    });
    flush();
    // A record that gave fewer frames than asked has no identity, rather than that of a shorter
    // game.
    return given == control_frames ? out : "";
}
