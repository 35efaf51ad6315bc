// The six five-place high score tables, kept as copies of replay files under "HiScore/".
#pragma once
#include <cstdint>

const int SCORE_TABLE_ROWS = 5;
const int SCORE_TABLE_COUNT = 6;
// Room for an entry's file name, such as "cle01".
const int SCORE_ENTRY_NAME_BYTES = 16;
// Room for an entry's path, such as "HiScore/cle01".
const int SCORE_ENTRY_PATH_BYTES = 32;
extern const char* const SCORE_FOLDER;
// Where a new entry is built before it takes its place.
extern const char* const SCORE_TEMP_PATH;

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
// Fills row 0..4 of score_table from an entry file; a missing file or one
// shorter than a replay header is the empty entry.
void read_score_entry(const char* path, int row);
void load_score_table();
// Copies a file byte for byte. Returns 1 when the whole file was copied; on any
// failure the destination is removed again.
int copy_file(const char* source, const char* destination);
// Enters the game just finished into its table when its score beats a place.
// Returns 1 when it entered, with its row in new_entry_row; 0 when it did not or
// its replay could not be copied, in which case no entry file has changed.
// Sets score_page either way.
int enter_high_score();
