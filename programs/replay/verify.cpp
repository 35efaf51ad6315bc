// skerrow-replay verify: each file played headless to its end and held to its header.
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>

#include "app/headless.h"
#include "app/verify.h"
#include "tool.h"

std::string verify_result_text(const VerifyResult& r) {
    char text[256];
    switch (r.status) {
    case VERIFY_OK:
        snprintf(text, sizeof text, "ok: score %u, lines %d, %lld frames", (unsigned)r.score, (int)r.lines,
                 (long long)r.frames);
        break;
    case VERIFY_MISMATCH:
        snprintf(text, sizeof text, "MISMATCH: replayed to score %u, lines %d; the header says score %u, lines %d",
                 (unsigned)r.score, (int)r.lines, (unsigned)r.header.final_score, (int)r.header.final_lines);
        break;
    case VERIFY_TOO_LONG:
        snprintf(text, sizeof text,
                 "INCOMPLETE: still flying after one hour of game time (%lld frames), stopped there "
                 "(score %u, lines %d)",
                 (long long)r.frames, (unsigned)r.score, (int)r.lines);
        break;
    // Takes whatever status is not named above. run_verify turns VERIFY_UNPLAYABLE away before it
    // asks for this text, so from there that one does not arrive here.
    default:
        snprintf(text, sizeof text,
                 "INCOMPLETE: the record ran out after %lld frames, before the game was over (score %u, lines %d)",
                 (long long)r.frames, (unsigned)r.score, (int)r.lines);
        break;
    }
    return text;
}

namespace {

// A game stopped at the limit gets the same word in the JSON as in the text, INCOMPLETE; the JSON
// field stopped_at_limit tells it from a record that ran out.
const char* status_word(VerifyStatus s) { return s == VERIFY_TOO_LONG ? "INCOMPLETE" : verify_status_name(s); }

}  // namespace

// The headless game is set up once and shared by all the files. Past that point nothing returns
// early: a bad file is passed over with continue, so headless_shutdown is reached at the end.
int run_verify(const VerifyOptions& o) {
    if (headless_startup() != 0) {
        fprintf(stderr, "skerrow-replay: cannot set up the headless game\n");
        return EXIT_BAD_INPUT;
    }
    int status = EXIT_OK;
    Progress progress;
    int done = 0;
    for (const std::string& file : o.files) {
        if (o.files.size() > 1)
            progress.show("verifying " + std::to_string(done + 1) + " of " + std::to_string(o.files.size()) + ": " +
                          file);
        done++;
        // The same reasons as info for files that are no replay.
        ReplayInfo info;
        std::string reason;
        if (!read_replay_info(file.c_str(), info, reason)) {
            progress.clear();
            // Pushes out the results of earlier files first, so that the complaint on standard
            // error follows them when both streams go to one place.
            fflush(stdout);
            complain(file, reason);
            status = EXIT_BAD_INPUT;
            continue;
        }
        int64_t frame = 0;
        // Left empty without --digest, and handed to verify_replay either way. The lambda counts
        // in frame, which is declared inside the loop, so numbering begins at 1 again for each
        // file.
        std::function<void(const FrameDigest&)> each;
        if (o.digest)
            each = [&](const FrameDigest& d) {
                printf("%s\tframe %lld\t%016" PRIx64 "\n", file.c_str(), (long long)++frame, digest_value(d));
            };
        const VerifyResult r = verify_replay(file.c_str(), VERIFY_MAX_FRAMES, each);
        progress.clear();
        // Nothing was played, so there is no score to report: the file gets a complaint and no
        // result line, even with JSON output.
        if (r.status == VERIFY_UNPLAYABLE) {
            complain(file, r.reason);
            status = EXIT_BAD_INPUT;
            continue;
        }
        // A failed check only replaces EXIT_OK, so an earlier EXIT_BAD_INPUT stands.
        if (r.status != VERIFY_OK && status == EXIT_OK) status = EXIT_FAILED_CHECK;
        if (o.json) {
            nlohmann::json j = {{"file", file},
                                {"status", status_word(r.status)},
                                {"score", r.score},
                                {"lines", r.lines},
                                {"frames", r.frames},
                                {"header_score", r.header.final_score},
                                {"header_lines", r.header.final_lines},
                                {"stopped_at_limit", r.status == VERIFY_TOO_LONG}};
            if (o.digest) j["digest_chain"] = r.chain;
            // An indent of -1 keeps each object on one line, one per file. File names may hold
            // bytes that are not UTF-8, on which dump would throw by default; the replace handler
            // substitutes them instead.
            printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            if (o.digest) printf("%s\tchain\t%016" PRIx64 "\n", file.c_str(), r.chain);
            printf("%s: %s\n", file.c_str(), verify_result_text(r).c_str());
        }
        fflush(stdout);
    }
    headless_shutdown();
    return status;
}
