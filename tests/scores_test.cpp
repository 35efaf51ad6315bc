// High score tables: entry names, reading entries and entering finished games.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/states.h"
#include "core/files.h"
#include "core/record.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "support/game_fixture.h"

namespace {

// Exercises the high score tables on real files in a temporary folder: naming an entry, loading
// five rows, entering a finished game and copying a file. entry_bytes builds replay files with
// chosen header values, the tests put them in place and call the code under test, then compare its
// globals and the bytes on disk, read back through places and hiscore_files. That code takes its
// input from globals (score_page, record, replay_finished_path), so these are set before the call.
// Paths are relative, so a TempFolder has to be alive while files are used.
const int64_t MISSING = -1;
const int64_t BROKEN = -2;  // a 3-byte entry file
const int64_t OTHER = -3;   // a replay of another table's variant
const int64_t COPY = -4;    // the same bytes as the place above, as a move cut short leaves them

// Encodes a header and appends data as the recorded part, giving the bytes of a replay file. name8
// must point to at least 8 readable bytes: memcpy takes exactly 8 and does not stop at a
// terminator, which lets a test plant letters after a zero byte.
std::string entry_bytes(uint32_t score, int32_t lines, const char* name8, const std::string& data = "",
                        int32_t mode = MODE_CLASSIC, int32_t skill = SKILL_EASY) {
    ReplayHeader h{};
    h.format = 1;
    h.seed = 17;
    h.final_score = score;
    h.final_lines = lines;
    memcpy(h.name, name8, 8);
    h.mode = mode;
    h.skill = skill;
    uint8_t bytes[REPLAY_HEADER_BYTES];
    replay_header_encode(h, bytes);
    return std::string(reinterpret_cast<char*>(bytes), REPLAY_HEADER_BYTES) + data;
}

// Pads with eight zero bytes, then cuts to 8, so the result has exactly the width entry_bytes
// copies: "P1" becomes P1 and six zeros.
std::string name8(const std::string& s) { return (s + std::string(8, '\0')).substr(0, 8); }

// Every file under HiScore and its bytes.
std::map<std::string, std::string> hiscore_files(const TempFolder& folder) {
    std::map<std::string, std::string> files;
    // With an error code the iterator does not throw when HiScore is missing or is a plain file;
    // the loop runs zero times and the map stays empty.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("HiScore", ec)) {
        std::string name = e.path().filename().string();
        files[name] = folder.read_file(("HiScore/" + name).c_str());
    }
    return files;
}

// The name stored in each place's file ("" for no file), for the table of key.
std::vector<std::string> places(const TempFolder& folder, const std::string& key) {
    std::vector<std::string> names;
    for (int p = 1; p <= 5; p++) {
        std::string path = "HiScore/" + key + "0" + std::to_string(p);
        if (!file_exists(path.c_str())) {
            names.push_back("");
            continue;
        }
        std::string bytes = folder.read_file(path.c_str());
        // The name sits at bytes 16 to 23, so a file below 24 bytes holds no whole name. strnlen
        // stops at 8 because a full-length name carries no terminator.
        names.push_back(bytes.size() < 24 ? "broken" : std::string(bytes.c_str() + 16, strnlen(bytes.c_str() + 16, 8)));
    }
    return names;
}

}  // namespace

// Pages go variant by variant, easy before hard, so page = (mode - 1) * 2 + skill: arcade (mode 2)
// on hard (1) gives page 3 and "arh".
TEST(ScoreTables, EntryNamesFollowTheTableShown) {
    const char* const expected[6] = {"cle03", "clh03", "are03", "arh03", "ade03", "adh03"};
    for (int page = 0; page < 6; page++) {
        score_page = page;
        char buffer[SCORE_ENTRY_NAME_BYTES] = "";
        EXPECT_STREQ(score_entry_name(buffer, 3), expected[page]);
    }
    score_page = 1;
    char buffer[SCORE_ENTRY_NAME_BYTES];
    EXPECT_STREQ(score_entry_name(buffer, 5), "clh05");
    // Just outside 0 to 5 there is no table: the call must still return the buffer and leave its
    // old text alone.
    for (int page : {-1, 6}) {
        score_page = page;
        strcpy(buffer, "kept");
        EXPECT_EQ(score_entry_name(buffer, 1), buffer);
        EXPECT_STREQ(buffer, "kept");
    }
}

TEST(ScoreTables, LoadingReadsScoreLinesAndNameFromEachPlace) {
    TempFolder folder;
    // The score must come back unsigned; read as a signed number it would be -16.
    folder.write_file("HiScore/are01", entry_bytes(0xFFFFFFF0u, 321, "ABCDEFGH", "\x05\x01", MODE_ARCADE));
    folder.write_file("HiScore/are02", entry_bytes(9000, 12, "ABC\0XYZW", "", MODE_ARCADE));
    // are03 is missing.
    folder.write_file("HiScore/are04", "abc");
    // A header takes 52 bytes, so these 51 hold the name and still do not count as an entry.
    folder.write_file("HiScore/are05", entry_bytes(77, 1, "Z\0\0\0\0\0\0\0", "", MODE_ARCADE).substr(0, 51));
    folder.write_file("HiScore/cle01", entry_bytes(5, 5, "OTHER\0\0\0"));

    // Rows first hold another table's values: nothing of them may show through.
    for (ScoreEntry& e : score_table.rows) {
        e.score = 31337;
        e.lines = 31337;
        strcpy(e.name, "STALE");
    }
    score_page = 2;
    load_score_table();
    struct Row {
        uint32_t score;
        int32_t lines;
        const char* name;
    };
    const Row expected[5] = {
        {0xFFFFFFF0u, 321, "ABCDEFGH"},  // all 8 letters, shown whole
        {9000, 12, "ABC"},               // ends at its terminator
        {0, 0, "EMPTY"},                 // no file
        {0, 0, "EMPTY"},                 // a 3-byte file
        {0, 0, "EMPTY"},                 // one byte short of a header
    };
    for (int row = 0; row < 5; row++) {
        SCOPED_TRACE(row);
        EXPECT_EQ(score_table.rows[row].score, expected[row].score);
        EXPECT_EQ(score_table.rows[row].lines, expected[row].lines);
        EXPECT_STREQ(score_table.rows[row].name, expected[row].name);
        // Takes all 9 bytes of the name and looks for a nonzero one from the name's length on. For
        // "ABC" that covers bytes 3 to 8, where XYZW or the end of STALE could linger; for
        // ABCDEFGH it is byte 8 alone.
        EXPECT_EQ(std::string(score_table.rows[row].name, 9).find_first_not_of('\0', strlen(expected[row].name)),
                  std::string::npos)
            << "nothing follows the name's terminator";
    }

    score_page = 0;
    load_score_table();
    EXPECT_STREQ(score_table.rows[0].name, "OTHER");
    EXPECT_STREQ(score_table.rows[1].name, "EMPTY");

    // Only replays of the table's own variant and skill are its entries.
    folder.write_file("HiScore/cle02", entry_bytes(4, 4, "HARD\0\0\0\0", "", MODE_CLASSIC, SKILL_HARD));
    folder.write_file("HiScore/cle03", entry_bytes(3, 3, "ARCADE\0\0", "", MODE_ARCADE));
    // The same replay in two places is shown twice: loading does not merge duplicates.
    folder.write_file("HiScore/cle04", entry_bytes(2, 2, "TWICE\0\0\0"));
    folder.write_file("HiScore/cle05", entry_bytes(2, 2, "TWICE\0\0\0"));
    load_score_table();
    const char* const shown[5] = {"OTHER", "EMPTY", "EMPTY", "TWICE", "TWICE"};
    for (int row = 0; row < 5; row++) EXPECT_STREQ(score_table.rows[row].name, shown[row]) << "row " << row;
}

// The new game takes the first place that is free or holds a lower score; entries from there down
// shift by one until a free place absorbs the shift or place 5 drops out. With 900, 700, 700, 500,
// 300 a new 700 passes both ties and lands in place 4, moving 500 to place 5 and dropping 300.
TEST(ScoreTables, FinishedGamesEnterTheirTable) {
    struct Case {
        const char* what;
        int mode, skill;
        // A score for each place or one of the negative markers. 64 bits keep the two apart, since
        // an unsigned score such as 0x80000000 stays positive here.
        int64_t stored[5];
        int32_t score;
        int entered;
        // Expected new_entry_row, counted from 0 while places count from 1: place 4 gives 3, and
        // -1 means nothing was entered.
        int cursor;
        std::vector<std::string> after;  // names per place, "" for no file
    };
    const Case cases[] = {
        {"an empty table takes even a score of 0", MODE_CLASSIC, SKILL_EASY,
         {MISSING, MISSING, MISSING, MISSING, MISSING}, 0, 1, 0, {"NEW", "", "", "", ""}},
        {"a tie stays behind the older entries", MODE_ARCADE, SKILL_HARD,
         {900, 700, 700, 500, 300}, 700, 1, 3, {"P1", "P2", "P3", "NEW", "P4"}},
        {"equal to the last place is not entered", MODE_ADRENALINE, SKILL_HARD,
         {900, 700, 700, 500, 300}, 300, 0, -1, {"P1", "P2", "P3", "P4", "P5"}},
        {"place 2 moves the places below it down", MODE_CLASSIC, SKILL_HARD,
         {900, 800, 700, 600, 500}, 850, 1, 1, {"P1", "NEW", "P2", "P3", "P4"}},
        {"a missing place 2 is filled and nothing moves", MODE_ARCADE, SKILL_EASY,
         {900, MISSING, 700, 600, 500}, 100, 1, 1, {"P1", "NEW", "P3", "P4", "P5"}},
        {"a 3-byte entry is filled like a missing one", MODE_ADRENALINE, SKILL_EASY,
         {900, 800, BROKEN, 600, 500}, 100, 1, 2, {"P1", "P2", "NEW", "P4", "P5"}},
        {"entries move down only as far as the first free place", MODE_CLASSIC, SKILL_EASY,
         {900, 800, BROKEN, 600, 500}, 850, 1, 1, {"P1", "NEW", "P2", "P4", "P5"}},
        {"another table's replay is a free place", MODE_ARCADE, SKILL_HARD,
         {900, 800, 700, OTHER, 500}, 750, 1, 2, {"P1", "P2", "NEW", "P3", "P5"}},
        {"two equal entries are two entries", MODE_CLASSIC, SKILL_HARD,
         {900, 800, COPY, 600, 500}, 700, 1, 3, {"P1", "P2", "P2", "NEW", "P4"}},
        {"a full table drops its last entry", MODE_ADRENALINE, SKILL_HARD,
         {900, 800, 700, 600, 500}, 650, 1, 3, {"P1", "P2", "P3", "NEW", "P4"}},
        {"scores compare unsigned", MODE_CLASSIC, SKILL_EASY,
         {0x80000000LL, 3, MISSING, MISSING, MISSING}, 5, 1, 1, {"P1", "NEW", "P2", "", ""}},
        {"a score above 2^31 beats every signed-positive entry", MODE_CLASSIC, SKILL_EASY,
         {900, 800, 700, 600, 500}, (int32_t)0x90000000u, 1, 0, {"NEW", "P1", "P2", "P3", "P4"}},
    };
    // Indexed by mode, which starts at 1, and by skill, so row 0 is only filler.
    const char* const keys[4][2] = {{"", ""}, {"cle", "clh"}, {"are", "arh"}, {"ade", "adh"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        std::string key = keys[c.mode][c.skill];
        std::string above;
        for (int p = 1; p <= 5; p++) {
            std::string path = "HiScore/" + key + "0" + std::to_string(p);
            std::string bytes;
            if (c.stored[p - 1] == BROKEN) bytes = "abc";
            else if (c.stored[p - 1] == OTHER)
                bytes = entry_bytes(999999, p, "OTHER\0\0\0", "", c.mode % 3 + 1, c.skill);
            else if (c.stored[p - 1] == COPY) bytes = above;
            else if (c.stored[p - 1] != MISSING)
                bytes = entry_bytes((uint32_t)c.stored[p - 1], p, name8("P" + std::to_string(p)).c_str(), "", c.mode,
                                    c.skill);
            if (c.stored[p - 1] != MISSING) folder.write_file(path.c_str(), bytes);
            // Kept for a COPY in the next place, which repeats these bytes exactly.
            above = bytes;
        }
        // With all five places missing no entry has created the folder yet; otherwise mkdir finds
        // it there and its result is ignored.
        mkdir("HiScore", 0777);
        // Another table's entries are never touched.
        folder.write_file("HiScore/zzz01", "other");
        std::string game =
            entry_bytes((uint32_t)c.score, 40, "NEW\0\0\0\0\0", std::string(2000, '\x21'), c.mode, c.skill);
        folder.write_file("replay6", game);
        auto before = hiscore_files(folder);

        // The record repeats the header's score, lines, name, variant and skill; a replay that
        // differs from the game in lines or variant is refused, as the next test shows.
        record_set_defaults();
        record.mode = c.mode;
        record.skill = c.skill;
        record.score = c.score;
        record.lines_climbed = 40;
        strcpy(record.player_name, "NEW");
        record.record_slot = 6;
        strcpy(replay_finished_path, "replay6");
        // Starting from -1 proves that the page is set even for a game that is not entered.
        score_page = -1;
        new_entry_row = -1;
        EXPECT_EQ(enter_high_score(), c.entered);
        EXPECT_EQ(score_page, (c.mode - 1) * 2 + c.skill);
        EXPECT_EQ(new_entry_row, c.cursor);
        EXPECT_EQ(places(folder, key), c.after);
        // Neither working file may remain, whether the game was entered or not.
        EXPECT_FALSE(file_exists(SCORE_TEMP_PATH));
        EXPECT_FALSE(file_exists(SCORE_MOVE_PATH));
        EXPECT_EQ(folder.read_file("HiScore/zzz01"), "other");
        if (c.entered) {
            std::string path = "HiScore/" + key + "0" + std::to_string(c.cursor + 1);
            EXPECT_EQ(folder.read_file(path.c_str()), game) << "the entry is a byte-for-byte copy of the replay";
        } else {
            EXPECT_EQ(hiscore_files(folder), before);
        }
    }
}

// A refusal must leave HiScore as it was. The table holds 900 and 500 with three free places, so a
// score of 1000 would take place 1; only the state of the replay or of the folder can bring the
// result to 0.
TEST(ScoreTables, OnlyTheWholeReplayOfTheGameJustPlayedIsEntered) {
    const std::string game = entry_bytes(1000, 3, "NEW\0\0\0\0\0", std::string(1000, '\x11'));
    struct Case {
        const char* what;
        bool hiscore_is_file;
        const char* finished;  // replay_finished_path
        std::string replay0;   // "" for no file
    };
    const Case cases[] = {
        {"the game's replay file is missing", false, "replay0", ""},
        {"HiScore is a file, not a folder", true, "replay0", game},
        {"the replay could not be written: the slot's older game is not taken", false, "", game},
        {"the file holds another game", false, "replay0",
         entry_bytes(1000, 4, "NEW\0\0\0\0\0", std::string(1000, '\x11'))},
        {"a replay cut short of its last block", false, "replay0", game.substr(0, 700)},
        {"a replay of another variant", false, "replay0",
         entry_bytes(1000, 3, "NEW\0\0\0\0\0", std::string(1000, '\x11'), MODE_ARCADE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.hiscore_is_file) {
            folder.write_file("HiScore", "not a folder");
        } else {
            folder.write_file("HiScore/cle01", entry_bytes(900, 1, "P1\0\0\0\0\0\0"));
            folder.write_file("HiScore/cle02", entry_bytes(500, 2, "P2\0\0\0\0\0\0"));
        }
        if (!c.replay0.empty()) folder.write_file("replay0", c.replay0);
        auto before = hiscore_files(folder);

        record_set_defaults();
        record.mode = MODE_CLASSIC;
        record.skill = SKILL_EASY;
        record.score = 1000;
        record.lines_climbed = 3;
        strcpy(record.player_name, "NEW");
        record.record_slot = 0;
        strcpy(replay_finished_path, c.finished);
        new_entry_row = -1;
        EXPECT_EQ(enter_high_score(), 0);
        EXPECT_EQ(score_page, 0);
        EXPECT_EQ(new_entry_row, -1);
        EXPECT_EQ(hiscore_files(folder), before);
        // With HiScore a plain file, hiscore_files gives an empty map both times and the
        // comparison above proves nothing, so the file's own text is checked. Loading must then
        // fall back to five EMPTY rows.
        if (c.hiscore_is_file) {
            EXPECT_EQ(folder.read_file("HiScore"), "not a folder");
            load_score_table();
            for (const ScoreEntry& e : score_table.rows) EXPECT_STREQ(e.name, "EMPTY");
        }
    }
}

TEST(ScoreTables, CopyFileCopiesEveryByteOrNothing) {
    TempFolder folder;
    std::string big;
    // 7 and 256 share no factor, so the low byte runs through all 256 values, zero among them,
    // before it repeats.
    for (int i = 0; i < 10000; i++) big += (char)(i * 7);
    folder.write_file("source", big);
    EXPECT_EQ(copy_file("source", "copy"), 1);
    EXPECT_EQ(folder.read_file("copy"), big);

    // The destination still holds 10000 bytes from the copy above; an empty source must cut it to
    // zero length and count as success.
    folder.write_file("empty", "");
    EXPECT_EQ(copy_file("empty", "copy"), 1);
    EXPECT_EQ(folder.read_file("copy"), "");

    EXPECT_EQ(copy_file("absent", "copy2"), 0);
    EXPECT_FALSE(file_exists("copy2")) << "no destination without a source";
    EXPECT_EQ(copy_file("source", "no_such_folder/copy"), 0);
    ASSERT_EQ(mkdir("folder", 0777), 0);
    // On Linux a directory can be opened for reading but fails at the first read, so this failure
    // comes later than that of an absent source.
    EXPECT_EQ(copy_file("folder", "copy3"), 0);
    EXPECT_FALSE(file_exists("copy3")) << "a source that cannot be read leaves no partial copy";
}
