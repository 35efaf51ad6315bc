// Fuzzes replay files: any bytes as a replay, started like the menus do and
// played for a few hundred frames, then read and verified as the replay tool
// and the score board do.
#include <cstdio>
#include <cstring>

#include "app/headless.h"
#include "app/states.h"
#include "app/verify.h"
#include "core/record.h"
#include "play/play.h"
#include "replay/replay.h"
#include "replay/replay_info.h"
#include "support/fuzz_game.h"

namespace {
const int MAX_FRAMES = 300;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_start_game(argc, argv);
    return 0;
}

namespace {

// The replay tool's path: the summary, then the headless verification, which
// must agree on whether the file is a replay at all.
void read_and_verify() {
    ReplayInfo info;
    std::string reason;
    const bool readable = read_replay_info("replay0", info, reason);
    if (!readable && reason.empty()) fuzz_fail("a refused file without a reason");
    if (readable && (info.frames < info.pairs || info.file_bytes < (uint64_t)REPLAY_HEADER_BYTES))
        fuzz_fail("a summary that cannot be");
    pixel_work_off();
    const VerifyResult r = verify_replay("replay0", MAX_FRAMES);
    pixel_work_on();
    if ((r.status == VERIFY_UNPLAYABLE) == readable) fuzz_fail("the summary and the verification disagree");
    if (r.frames > MAX_FRAMES) fuzz_fail("verification went past its limit");
    if (r.status == VERIFY_OK && (r.score != r.header.final_score || r.lines != r.header.final_lines))
        fuzz_fail("ok without the header's figures");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file("replay0", data, size);
    read_and_verify();
    fuzz_back_to_menu();
    snprintf(replay_path, sizeof replay_path, "%s", "replay0");
    const GameRecord before = record;
    if (!start_replay()) {
        // Refused files must leave the player's settings alone.
        if (memcmp(&before, &record, sizeof record) != 0) fuzz_fail("a refused replay changed the record");
        return 0;
    }
    const int32_t player_skill = saved_skill;
    run_frame();
    for (int f = 0; f < MAX_FRAMES && fuzz_in_game() && record.play_mode == PLAY_REPLAY; f++) run_frame();
    if (!fuzz_in_game() && record.skill != player_skill) fuzz_fail("the player's skill did not come back");
    fuzz_back_to_menu();
    return 0;
}
