// Recording games to replay files and playing them back.
#pragma once
#include <cstdint>
#include <cstdio>

const int REPLAY_HEADER_BYTES = 52;
const int REPLAY_BLOCK_BYTES = 1000;
const int REPLAY_MAX_RUN = 255;

extern uint8_t replay_buffer[REPLAY_BLOCK_BYTES];
extern int32_t replay_buffer_pos;
extern int32_t replay_run_count;
extern uint8_t prev_input_bits;
extern int32_t replay_first_frame;
extern FILE* record_file;
extern FILE* playback_file;
extern char replay_path[256];
extern int32_t saved_skill;

void replay_begin_recording();
void replay_record_run(uint8_t byte, int flush, int finish);
uint8_t replay_read_run(int close, int reseed);
int file_exists(const char* path);
void start_replay();
