// Fuzzes level style files: any bytes as the one style in "bscript", scanned, parsed and used for a game's look.
#include <cstring>
#include <string>

#include "app/states.h"
#include "core/record.h"
#include "levels/levels.h"
#include "support/fuzz_game.h"

namespace {

const char* const STYLE_PATH = "bscript/fuzz.lev";

bool listed(const std::vector<uint16_t>& list, uint16_t v) {
    for (uint16_t c : list)
        if (c == v) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_start_game(argc, argv);
    // Our own style folder, with names the scan must pass over beside the fuzzed file.
    fuzz_own_folder("bscript");
    const uint8_t none[1] = {0};
    fuzz_write_file("bscript/readme", none, 0);
    fuzz_write_file("bscript/old.lev.bak", none, 0);
    std::string long_name = "bscript/" + std::string(250, 'n') + ".lev";
    fuzz_write_file(long_name.c_str(), none, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(STYLE_PATH, data, size);
    scan_level_styles();
    if (level_style_count != 1 || strcmp(level_style_paths[0], STYLE_PATH) != 0)
        fuzz_fail("the scan did not find exactly the one style");

    const int ok = load_level_style(STYLE_PATH);
    const LevelStyle& s = level_style;
    if (!memchr(s.background_name, '\0', sizeof s.background_name)) fuzz_fail("picture name not terminated");
    if (s.colour_pair_count != (int32_t)s.edge_colours.size() || s.edge_colours.size() != s.fill_colours.size())
        fuzz_fail("pair count does not match the pair lists");
    if (s.ship_colour_count != (int32_t)s.ship_colours.size()) fuzz_fail("ship count does not match its list");
    if (ok && s.colour_pair_count < 0) fuzz_fail("negative pair count");

    // A game's look from it: the style again, its picture, then colours for a page.
    choose_background(2);
    choose_style_colours();
    if (!listed(level_style.ship_colours, record.ship_colour)) fuzz_fail("ship colour not from the style");
    if (record.flame_colours < 0 || record.flame_colours > 7) fuzz_fail("exhaust palette out of range");
    game_state = STATE_MAIN_MENU;
    render_state();
    fuzz_back_to_menu();
    return 0;
}
