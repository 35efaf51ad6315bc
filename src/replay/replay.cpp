// PLACEHOLDER until the replay module lands.
#include "replay/replay.h"
uint8_t replay_buffer[REPLAY_BLOCK_BYTES];
int32_t replay_buffer_pos = 0;
int32_t replay_run_count = 0;
uint8_t prev_input_bits = 0;
int32_t replay_first_frame = 0;
FILE* record_file = nullptr;
FILE* playback_file = nullptr;
char replay_path[256];
int32_t saved_skill = 0;
void replay_begin_recording() {}
void replay_record_run(uint8_t, int, int) {}
uint8_t replay_read_run(int, int) { return 0; }
int file_exists(const char*) { return 0; }
void start_replay() {}
