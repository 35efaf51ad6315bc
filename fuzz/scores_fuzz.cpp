// Fuzzes high score entries: any bytes as an entry file, shown in its table and raced by a new game.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/states.h"
#include "core/record.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "support/fuzz_game.h"
#include "ui/menus.h"

namespace {

void check_table() {
    for (const ScoreEntry& e : score_table.rows)
        if (!memchr(e.name, '\0', sizeof e.name)) fuzz_fail("an entry's name is not terminated");
}

void clear_tables() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("HiScore", ec)) std::filesystem::remove(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_start_game(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the table and the place the bytes are put in.
    const uint8_t pick = size ? data[size - 1] : 0;
    const int page = pick % SCORE_TABLE_COUNT;
    const int place = (pick / SCORE_TABLE_COUNT) % SCORE_TABLE_ROWS + 1;
    clear_tables();
    score_page = page;
    char name[SCORE_ENTRY_NAME_BYTES] = "";
    score_entry_name(name, place);
    std::string path = std::string(SCORE_FOLDER) + name;
    fuzz_write_file(path.c_str(), data, size);

    load_score_table();
    check_table();
    game_state = STATE_HIGH_SCORES;
    menu_page = STATE_HIGH_SCORES;
    menu_cursor = place - 1;
    render_state();

    // A finished game of that table, scoring just above or just below the entry;
    // its replay is the same bytes with that score, as the recorder finished it.
    record.record_slot = 0;
    record.mode = MODE_CLASSIC + page / 2;
    record.skill = page % 2;
    const uint32_t entry_score = score_table.rows[place - 1].score;
    record.score = (int32_t)((pick & 0x80) ? entry_score + 1 : entry_score - 1);
    std::vector<uint8_t> game(data, data + size);
    if (size >= (size_t)REPLAY_HEADER_BYTES) {
        put_le32(&game[8], (uint32_t)record.score);
        record.lines_climbed = (int32_t)get_le32(&game[12]);
        memset(record.player_name, 0, sizeof record.player_name);
        memcpy(record.player_name, &game[16], REPLAY_NAME_BYTES);
    }
    fuzz_write_file("replay0", game.data(), game.size());
    snprintf(replay_finished_path, sizeof replay_finished_path, "replay0");
    const int entered = enter_high_score();
    if (score_page != page) fuzz_fail("the finished game's table is not the one shown");
    if (entered && (new_entry_row < 0 || new_entry_row >= SCORE_TABLE_ROWS)) fuzz_fail("new entry off the table");
    load_score_table();
    check_table();
    render_state();
    fuzz_back_to_menu();
    return 0;
}
