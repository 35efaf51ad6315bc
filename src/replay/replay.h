// Recording games to replay files and playing them back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/types.h"

const int REPLAY_HEADER_BYTES = 52;
const int REPLAY_BLOCK_BYTES = 1000;
const int REPLAY_MAX_RUN = 255;
const int REPLAY_NAME_BYTES = 8;
const int REPLAY_PATH_BYTES = 256;

// The first 52 bytes of a replay file; on disk every field is little-endian,
// in this order, with no gaps.
struct ReplayHeader {
    int32_t format;
    uint32_t seed;
    uint32_t final_score;
    int32_t final_lines;
    char name[REPLAY_NAME_BYTES];  // not terminated when 8 letters long
    int32_t mode;
    int32_t skill;
    Fixed16 particle_gravity_x;
    Fixed16 particle_gravity_y;
    Fixed16 ship_gravity_x;
    Fixed16 ship_gravity_y;
    int32_t tuning_spare;
};

extern uint8_t replay_buffer[REPLAY_BLOCK_BYTES];
extern int32_t replay_buffer_pos;
extern int32_t replay_run_count;
// The control byte of the current flight frame, live or replayed.
extern uint8_t input_bits;
extern uint8_t prev_input_bits;
extern int32_t replay_first_frame;
extern FILE* record_file;
extern FILE* playback_file;
extern char replay_path[REPLAY_PATH_BYTES];
// The whole file of the last live game that ended or was left: its slot, or
// its temporary "replayN.tmp" when the slot could not be replaced; empty while
// a game records and when its replay could not be written.
extern char replay_finished_path[REPLAY_PATH_BYTES];
extern int32_t saved_skill;
// A replay plays with its own variant, skill and tuning: the player's are kept
// when it starts and put back when it ends, or when the program ends during
// it, so that neither the next game nor the settings file takes the replay's.
void replay_keep_player_settings();
// Puts back what replay_keep_player_settings kept, and live play; nothing
// when nothing is kept.
void replay_restore_player_settings();
// The seed of the game being played, live or replayed.
extern uint32_t game_seed;
// A day (see random/daily.h) whose course the next live game plays; the
// recorder takes it and sets it back to -1, the clock seeding the game otherwise.
extern int64_t next_game_day;

void replay_header_encode(const ReplayHeader& h, uint8_t out[REPLAY_HEADER_BYTES]);
void replay_header_decode(const uint8_t in[REPLAY_HEADER_BYTES], ReplayHeader& h);
// 1 when the header names a variant and a skill the game knows.
int replay_header_valid(const ReplayHeader& h);
// Reads the header from the start of an open file; 1 when all 52 bytes were there.
int replay_read_header(FILE* f, ReplayHeader& h);

// The one judgement of whether bytes are a replay the game can play: "" when
// they start with a whole header naming a known variant and skill, else why
// not, as one line that follows a file name ("is not a replay: ...").
std::string replay_header_problem(const uint8_t* bytes, size_t size, ReplayHeader& h);
// The same judgement of the file at path, which may also be missing, a folder
// or unreadable. Reads no more than the header.
std::string replay_file_problem(const char* path, ReplayHeader& h);

// Where a record ends, for the player and every reader alike: at the first
// pair the bytes do not hold whole, or the first run of no frames. The
// recorder stores such a run only at the very end (the zero tail of the last
// block, or the last pair of a game left through the pause menu whose run had
// just been stored). held counts the bytes from the pair on.
inline bool replay_pair_recorded(const uint8_t* pair, size_t held) { return held >= 2 && pair[0] != 0; }

// The control byte of each recorded frame of a replay's bytes (header
// included), as runs: each(byte, frames) for every pair up to the end of the
// record, stopping once max_frames have been given (the last run cut to fit).
// Returns the frames given.
template <typename Each>
int64_t replay_each_run(const uint8_t* bytes, size_t size, int64_t max_frames, Each each) {
    int64_t given = 0;
    for (size_t pos = REPLAY_HEADER_BYTES; pos <= size && given < max_frames; pos += 2) {
        if (!replay_pair_recorded(bytes + pos, size - pos)) break;
        int64_t run = bytes[pos];
        if (run > max_frames - given) run = max_frames - given;
        each(bytes[pos + 1], run);
        given += run;
    }
    return given;
}

// Starts recording a live game into "replayN.tmp" beside its slot, writes the
// header and seeds the game generator. The slot keeps its old game until the
// new one ends.
void replay_begin_recording();
// The seed of a live game started at ticks ms; never a day's seed.
uint32_t clock_seed(uint32_t ticks);
// Appends the pair (replay_run_count, byte); flush writes the block out; finish
// also patches the final score and lines into the header, closes the file and
// puts it in the slot's place. A replay that could not be written is said on
// the screen and the slot keeps its old game.
void replay_record_run(uint8_t byte, int flush, int finish);
// The recorder's step for one flight frame of a live game: counts runs of equal
// control bytes and stores each finished run. Does nothing unless play_mode is live.
void replay_record_frame(uint8_t bits);
// Leaving the program in the middle of a live game: writes the run being counted
// and the pending pairs and puts the file in the slot's place, leaving the
// final score and lines 0.
void replay_abandon_recording();

// While set, playback reads these bytes instead of the file at replay_path
// (the board's verifier may open no file); nullptr goes back to the file. The
// bytes must stay in place until the playback is closed.
void replay_play_from_memory(const uint8_t* bytes, size_t size);

// With close set, closes the playback; otherwise opens the replay if needed and
// returns the next pair's control byte, its run length going to replay_run_count.
uint8_t replay_read_run(int close, int reseed);
// The control byte of one flight frame of a replay, also left in input_bits.
// Past the last recorded pair it gives 0 and sets replay_record_ended.
uint8_t replay_play_frame();
// 1 once a replay has played every recorded frame; closing the playback clears it.
extern int32_t replay_record_ended;
// Recorded frames handed out by replay_play_frame; whoever counts sets it to 0.
extern int64_t replay_frames_played;

int file_exists(const char* path);
// 1 when the file is a regular file the player may read and
// replay_file_problem finds nothing wrong in it; the menus offer only such
// files for playing.
int replay_file_playable(const char* path);
// The same for what the playback would read: the bytes in memory when set,
// else the file at replay_path.
int replay_playable();
