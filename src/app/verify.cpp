// Headless verification of a replay, frame by frame as a viewer's game plays it.
#include "app/verify.h"

#include <cstdio>

#include "app/headless.h"
#include "app/states.h"
#include "core/files.h"
#include "core/record.h"
#include "play/play.h"
#include "random/random.h"

const char* verify_status_name(VerifyStatus status) {
    switch (status) {
    case VERIFY_OK: return "ok";
    case VERIFY_MISMATCH: return "MISMATCH";
    case VERIFY_INCOMPLETE: return "INCOMPLETE";
    case VERIFY_TOO_LONG: return "TOO LONG";
    default: return "UNPLAYABLE";
    }
}

VerifyResult verify_replay(const char* path, int64_t max_frames,
                           const std::function<void(const FrameDigest&)>& on_frame) {
    VerifyResult r;
    FILE* f = open_regular(path);
    if (!f) {
        r.reason = "cannot be opened";
        return r;
    }
    const int whole = replay_read_header(f, r.header);
    fclose(f);
    if (!whole) {
        r.reason = "shorter than a replay header";
        return r;
    }
    if (!replay_header_valid(r.header)) {
        r.reason = "names no variant and skill of the game";
        return r;
    }

    reset_for_replay();
    // As the menus start a replay: the start ends the update, the drawing follows.
    const uint64_t base = game_random_draws;
    snprintf(replay_path, sizeof replay_path, "%s", path);
    if (start_replay() != 1) {
        r.reason = "cannot be played";
        return r;
    }
    render_state();
    uint64_t chain = DIGEST_CHAIN_START;
    while (game_in_flight() && r.frames < max_frames) {
        advance_frame();
        r.frames++;
        // The digest costs more than the frame: taken only when someone looks.
        if (on_frame) {
            const FrameDigest d = take_digest(base);
            chain = digest_chain_step(chain, d);
            on_frame(d);
        }
    }
    r.chain = chain;
    r.score = (uint32_t)record.score;
    r.lines = record.lines_climbed;
    if (game_state == STATE_GAME_OVER)
        r.status = r.score == r.header.final_score && r.lines == r.header.final_lines ? VERIFY_OK : VERIFY_MISMATCH;
    else if (game_in_flight())
        r.status = VERIFY_TOO_LONG;
    else
        r.status = VERIFY_INCOMPLETE;
    reset_for_replay();
    return r;
}
