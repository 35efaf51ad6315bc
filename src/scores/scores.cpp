// PLACEHOLDER until the high score module lands.
#include "scores/scores.h"
ScoreTable score_table;
int32_t score_page = 0;
char* score_entry_name(char* buffer, int) { return buffer; }
void read_score_entry(const char*, int) {}
void load_score_table() {}
void copy_file(const char*, const char*) {}
int enter_high_score() { return 0; }
