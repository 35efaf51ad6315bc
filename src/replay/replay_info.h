// What a replay file holds, read without playing it: its header, its recorded
// pairs and frames, and whether its length and zero tail are what the
// recorder writes.
#pragma once
#include <cstdint>
#include <string>

#include "replay/replay.h"

struct ReplayInfo {
    ReplayHeader header{};
    uint64_t file_bytes = 0;
    int64_t pairs = 0;   // pairs up to the first run of no frames or the end of the whole pairs
    int64_t frames = 0;  // the flight frames those pairs record
    bool whole_blocks = false;  // the header and whole blocks, as the recorder writes them
    bool zero_tail = false;     // nothing but zeros after the recorded pairs
};

// Reads the file at path. Returns 0 with the reason of replay_file_problem
// when it is no replay the game can play.
int read_replay_info(const char* path, ReplayInfo& info, std::string& reason);

// The five tuning values are the game's defaults: the board's standard game.
bool replay_default_tuning(const ReplayHeader& h);

// The player's name as text that is safe on any terminal or page: the bytes
// up to the first 0, printable ASCII as it is, a backslash and every other
// byte as \xNN.
std::string replay_name_text(const ReplayHeader& h);
