// The six five-place high score tables, kept as copies of replay files under "HiScore/".
#pragma once
#include <cstdint>

const int SCORE_TABLE_ROWS = 5;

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

char* score_entry_name(char* buffer, int n);
void read_score_entry(const char* path, int row);
void load_score_table();
void copy_file(const char* source, const char* destination);
int enter_high_score();
