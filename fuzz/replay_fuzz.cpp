// Fuzzes replay files: any bytes as a replay, started like the menus do and played for a few hundred frames.
#include <cstdio>
#include <cstring>

#include "app/states.h"
#include "core/record.h"
#include "play/play.h"
#include "replay/replay.h"
#include "support/fuzz_game.h"

namespace {
const int MAX_FRAMES = 300;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_start_game(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file("replay0", data, size);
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
