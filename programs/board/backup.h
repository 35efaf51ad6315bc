// A consistent copy of a running SQLite board, made with SQLite's online
// backup while the board goes on taking uploads.
#pragma once
#include <string>

// Copies the board in db to file; refuses an existing file unless overwrite.
// Empty on success, else one line saying why nothing was written.
std::string backup_board(const std::string& db, const std::string& file, bool overwrite);

// `skerrow-board backup [--force] --db DB FILE`: the exit status.
int run_backup_command(int argc, char** argv);
