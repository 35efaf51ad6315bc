// The six five-place high score tables, kept as copies of replay files under "HiScore/".
#pragma once
#include <cstdint>
#include <string>

const int SCORE_TABLE_ROWS = 5;
const int SCORE_TABLE_COUNT = 6;
// Room for an entry's file name, such as "cle01".
const int SCORE_ENTRY_NAME_BYTES = 16;
// Room for an entry's path, such as "HiScore/cle01".
const int SCORE_ENTRY_PATH_BYTES = 32;
extern const char* const SCORE_FOLDER;
// Where a new entry is built before it takes its place; one left there by a
// killed run is entered at the next start.
extern const char* const SCORE_TEMP_PATH;
// Where an entry moving down a place is built before it takes the place below.
extern const char* const SCORE_MOVE_PATH;

struct ScoreEntry {
    uint32_t score;
    int32_t lines;
    char name[9];
};

struct ScoreTable {
    ScoreEntry rows[SCORE_TABLE_ROWS];
};

extern ScoreTable score_table;
extern int32_t score_page;
// The row of the high score page that the last entered game took (place - 1).
extern int32_t new_entry_row;

// Writes the file name of place n of the table score_page names into buffer
// (at least SCORE_ENTRY_NAME_BYTES); leaves it unchanged for an unknown table.
char* score_entry_name(char* buffer, int n);
// The path of place n (1..5) of the table of a variant and skill, such as "HiScore/cle01".
std::string score_entry_path(int32_t mode, int32_t skill, int n);
// Fills row 0..4 of score_table from an entry file; a missing file, one
// shorter than a replay header, anything but a regular file and a replay of
// another table's variant or skill is the empty entry.
void read_score_entry(const char* path, int row);
// 1 when place n (1..5) of the table score_page names holds one of its
// entries: a replay of its variant and skill.
int score_place_holds_entry(int n);
void load_score_table();
// Enters the game just finished into its table when its score takes a place:
// the first place that is empty or holds a lower score. An empty place is
// filled where it is; otherwise the entries below move down as far as the
// first empty place, and the last one drops out when there is none. The entry
// is a copy of replay_finished_path, made only when that is the whole replay
// of this game. Returns 1 when it entered, with its row in new_entry_row; 0
// when it did not. A write that fails is said on the screen and leaves every
// entry in the table. Sets score_page either way.
int enter_high_score();
// At start-up: finishes an entry a killed run left in SCORE_TEMP_PATH, taking
// an entry that is a copy of the one above it for the free place a move cut
// short had reached. Returns 1 when it took a place; a broken leftover is removed.
int resume_score_entry();
