// Fuzzes "Skerrow.cfg": any bytes as the settings file, loaded, saved back, shown and flown with.
#include <cstring>

#include "app/states.h"
#include "audio/audio.h"
#include "core/record.h"
#include "play/play.h"
#include "support/fuzz_game.h"
#include "ui/menus.h"

namespace {

const int GAME_FRAMES = 40;

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

void check_ranges() {
    if (!in_range(record.sfx_volume, 0, 128) || !in_range(record.music_volume, 0, 128))
        fuzz_fail("volume out of range");
    if (!in_range(record.record_slot, 0, 9)) fuzz_fail("replay slot out of range");
    if (!in_range(record.skill, SKILL_EASY, SKILL_HARD)) fuzz_fail("skill out of range");
    if (!in_range(record.flame_colours, 0, 7)) fuzz_fail("exhaust palette out of range");
    if (!memchr(record.player_name, '\0', sizeof record.player_name)) fuzz_fail("name not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_start_game(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(SETTINGS_FILE, data, size);
    load_settings();
    record.play_mode = PLAY_LIVE;
    check_ranges();

    // What is saved loads back as the same record.
    uint8_t saved[RECORD_BYTES];
    record_encode(record, saved);
    if (!save_settings()) fuzz_fail("settings not saved");
    load_settings();
    record.play_mode = PLAY_LIVE;
    uint8_t loaded[RECORD_BYTES];
    record_encode(record, loaded);
    if (memcmp(saved, loaded, RECORD_BYTES) != 0) fuzz_fail("saved settings load back different");

    apply_sfx_volume();
    apply_music_volume();
    game_state = STATE_OPTIONS;
    menu_page = STATE_OPTIONS;
    render_state();

    // A short live game in the file's variant (or one picked from its number),
    // thrusting with the blast held: gravity, blasts and slot all come from the file.
    if (record.mode < MODE_CLASSIC || record.mode > MODE_ADRENALINE)
        record.mode = MODE_CLASSIC + (int32_t)((uint32_t)record.mode % 3);
    start_current_mode();
    TestControls& controls = fuzz_controls();
    controls.key(SDLK_x);
    controls.key(SDLK_c);
    for (int f = 0; f < GAME_FRAMES && (f == 0 || fuzz_in_game()); f++) run_frame();
    fuzz_back_to_menu();
    return 0;
}
