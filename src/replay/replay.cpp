// Replay files: the header, the run-length recorder of live games and playback.
#include "replay/replay.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "core/notice.h"
#include "core/platform.h"
#include "core/record.h"
#include "random/daily.h"
#include "random/random.h"

uint8_t replay_buffer[REPLAY_BLOCK_BYTES];
int32_t replay_buffer_pos = 0;
int32_t replay_run_count = 0;
uint8_t input_bits = 0;
uint8_t prev_input_bits = 0;
int32_t replay_first_frame = 0;
FILE* record_file = nullptr;
FILE* playback_file = nullptr;
char replay_path[REPLAY_PATH_BYTES];
char replay_finished_path[REPLAY_PATH_BYTES];
int32_t saved_skill = 0;
uint32_t game_seed = 0;
int64_t next_game_day = -1;
int32_t replay_record_ended = 0;
int64_t replay_frames_played = 0;

namespace {

const int32_t REPLAY_FORMAT = 1;
const uint32_t SEED_OFFSET = 0x10000000u;
const long FINAL_SCORE_OFFSET = 8;
const int SLOT_PATH_BYTES = 32;

// The recording in progress: its slot, the temporary it is written to until
// the game ends, and the first error that broke it (0 while whole).
bool recording = false;
char record_slot_path[SLOT_PATH_BYTES];
char record_temp_path[SLOT_PATH_BYTES + 4];
int record_error = 0;

void note_record_error(int err) {
    if (!record_error) record_error = err ? err : EIO;
}

// Writes the buffer at the end of the recording and empties it. Once the
// recording is broken (no file, a write failed) the blocks are dropped: the
// game plays on the same, and its end says the replay was not saved.
void write_block() {
    if (record_file && !record_error) {
        errno = 0;
        if (fwrite(replay_buffer, 1, REPLAY_BLOCK_BYTES, record_file) != (size_t)REPLAY_BLOCK_BYTES)
            note_record_error(errno);
    }
    memset(replay_buffer, 0, sizeof replay_buffer);
    replay_buffer_pos = 0;
}

// The end of a recording: the temporary is completed and takes the slot's
// place, so until here the slot holds its old game whole. With patch the
// final score and lines go into the header.
void end_recording(bool patch) {
    if (!recording) return;
    recording = false;
    if (record_file) {
        if (patch && !record_error) {
            uint8_t tail[8];
            put_le32(tail, (uint32_t)record.score);
            put_le32(tail + 4, (uint32_t)record.lines_climbed);
            errno = 0;
            if (fseek(record_file, FINAL_SCORE_OFFSET, SEEK_SET) != 0 ||
                fwrite(tail, 1, sizeof tail, record_file) != sizeof tail)
                note_record_error(errno);
        }
        if (!finish_temp_file(record_file)) note_record_error(errno);
        record_file = nullptr;
    }
    if (record_error) {
        unlink(record_temp_path);
        report_save_failure("the replay", record_error);
        return;
    }
    kill_point("replay-rename");
    if (rename(record_temp_path, record_slot_path) == 0) {
        snprintf(replay_finished_path, sizeof replay_finished_path, "%s", record_slot_path);
    } else {
        // The game stays whole in its temporary, for its high score entry and for the player.
        report_save_failure("the replay", errno);
        snprintf(replay_finished_path, sizeof replay_finished_path, "%s", record_temp_path);
    }
}

// The player's values a replay's header overrides, while a replay holds them.
struct PlayerSettings {
    int32_t mode, skill;
    Fixed16 max_speed, particle_gravity_x, particle_gravity_y, ship_gravity_x, ship_gravity_y, tuning_spare;
};
bool player_settings_kept = false;
PlayerSettings kept_settings;

// How many bytes of the block in the buffer the file really held.
size_t block_bytes_read = 0;

// The bytes played instead of the file, when set.
const uint8_t* memory_bytes = nullptr;
size_t memory_size = 0;

// The pair at pos: its byte, its run length going to replay_run_count (0 where
// the record ends).
uint8_t take_pair(int pos) {
    const size_t held = (size_t)pos < block_bytes_read ? block_bytes_read - (size_t)pos : 0;
    replay_run_count = replay_pair_recorded(replay_buffer + pos, held) ? replay_buffer[pos] : 0;
    replay_buffer_pos = pos + 2;
    return held >= 2 ? replay_buffer[pos + 1] : 0;
}

FILE* open_playback() {
    if (!memory_bytes) {
        replay_path[REPLAY_PATH_BYTES - 1] = '\0';
        return open_player_file(replay_path);
    }
    // A stream over the bytes: the player reads them exactly as it reads a file.
    static const uint8_t nothing = 0;
    return fmemopen((void*)(memory_size ? memory_bytes : &nothing), memory_size, "rb");
}

// Fills the buffer with the next block and takes its first pair. What the file
// no longer holds reads as zeros, never as the previous block's pairs.
uint8_t read_block() {
    block_bytes_read = fread(replay_buffer, 1, REPLAY_BLOCK_BYTES, playback_file);
    memset(replay_buffer + block_bytes_read, 0, REPLAY_BLOCK_BYTES - block_bytes_read);
    return take_pair(0);
}

}  // namespace

void replay_header_encode(const ReplayHeader& h, uint8_t out[REPLAY_HEADER_BYTES]) {
    put_le32(out + 0, (uint32_t)h.format);
    put_le32(out + 4, h.seed);
    put_le32(out + 8, h.final_score);
    put_le32(out + 12, (uint32_t)h.final_lines);
    memcpy(out + 16, h.name, REPLAY_NAME_BYTES);
    put_le32(out + 24, (uint32_t)h.mode);
    put_le32(out + 28, (uint32_t)h.skill);
    put_le32(out + 32, (uint32_t)h.particle_gravity_x);
    put_le32(out + 36, (uint32_t)h.particle_gravity_y);
    put_le32(out + 40, (uint32_t)h.ship_gravity_x);
    put_le32(out + 44, (uint32_t)h.ship_gravity_y);
    put_le32(out + 48, (uint32_t)h.tuning_spare);
}

void replay_header_decode(const uint8_t in[REPLAY_HEADER_BYTES], ReplayHeader& h) {
    h.format = (int32_t)get_le32(in + 0);
    h.seed = get_le32(in + 4);
    h.final_score = get_le32(in + 8);
    h.final_lines = (int32_t)get_le32(in + 12);
    memcpy(h.name, in + 16, REPLAY_NAME_BYTES);
    h.mode = (int32_t)get_le32(in + 24);
    h.skill = (int32_t)get_le32(in + 28);
    h.particle_gravity_x = (Fixed16)get_le32(in + 32);
    h.particle_gravity_y = (Fixed16)get_le32(in + 36);
    h.ship_gravity_x = (Fixed16)get_le32(in + 40);
    h.ship_gravity_y = (Fixed16)get_le32(in + 44);
    h.tuning_spare = (int32_t)get_le32(in + 48);
}

int replay_header_valid(const ReplayHeader& h) {
    return h.mode >= MODE_CLASSIC && h.mode <= MODE_ADRENALINE && h.skill >= SKILL_EASY && h.skill <= SKILL_HARD;
}

int replay_read_header(FILE* f, ReplayHeader& h) {
    uint8_t bytes[REPLAY_HEADER_BYTES];
    if (fread(bytes, 1, REPLAY_HEADER_BYTES, f) != (size_t)REPLAY_HEADER_BYTES) return 0;
    replay_header_decode(bytes, h);
    return 1;
}

std::string replay_header_problem(const uint8_t* bytes, size_t size, ReplayHeader& h) {
    h = ReplayHeader{};
    if (size < (size_t)REPLAY_HEADER_BYTES) return "is not a replay: shorter than the 52-byte header";
    replay_header_decode(bytes, h);
    if (!replay_header_valid(h)) {
        char text[96];
        snprintf(text, sizeof text, "is not a replay of this game: variant %d, skill %d", (int)h.mode, (int)h.skill);
        return text;
    }
    return "";
}

std::string replay_file_problem(const char* path, ReplayHeader& h) {
    h = ReplayHeader{};
    struct stat st;
    if (stat(path, &st) != 0) return strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder, not a replay file";
    // Never waits on a FIFO or a device.
    const char* why = nullptr;
    FILE* f = open_regular(path, &why);
    if (!f) return why ? why : strerror(errno);
    uint8_t bytes[REPLAY_HEADER_BYTES];
    const size_t got = fread(bytes, 1, sizeof bytes, f);
    const bool failed = ferror(f);
    const int error = errno;
    fclose(f);
    if (failed) return strerror(error);
    return replay_header_problem(bytes, got, h);
}

uint32_t clock_seed(uint32_t ticks) {
    uint32_t seed = ticks - SEED_OFFSET;
    // One clock seed in some 70,000 is also a day's; such a game would wear
    // that day's look and could stand on its board.
    int64_t day;
    while (daily_day_of_seed(seed, &day)) seed++;
    return seed;
}

void replay_keep_player_settings() {
    saved_skill = record.skill;
    // A replay started from the last one's game-over screen: the player's are kept already.
    if (player_settings_kept) return;
    kept_settings = {record.mode, record.skill, record.max_speed, record.particle_gravity_x,
                     record.particle_gravity_y, record.ship_gravity_x, record.ship_gravity_y, record.tuning_spare};
    player_settings_kept = true;
}

void replay_restore_player_settings() {
    if (!player_settings_kept) return;
    player_settings_kept = false;
    const PlayerSettings& k = kept_settings;
    record.mode = k.mode;
    record.skill = k.skill;
    record.play_mode = PLAY_LIVE;
    record.max_speed = k.max_speed;
    record.particle_gravity_x = k.particle_gravity_x;
    record.particle_gravity_y = k.particle_gravity_y;
    record.ship_gravity_x = k.ship_gravity_x;
    record.ship_gravity_y = k.ship_gravity_y;
    record.tuning_spare = k.tuning_spare;
}

void replay_begin_recording() {
    // A recording never finished (it cannot happen through the menus) is dropped; its slot keeps its game.
    if (record_file) {
        fclose(record_file);
        record_file = nullptr;
        unlink(record_temp_path);
    }
    recording = true;
    record_error = 0;
    replay_finished_path[0] = '\0';
    snprintf(record_slot_path, sizeof record_slot_path, "replay%d", (int)record.record_slot);
    snprintf(record_temp_path, sizeof record_temp_path, "%s.tmp", record_slot_path);
    const int fd = create_temp_file(record_temp_path);
    record_file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!record_file) {
        note_record_error(errno);
        if (fd >= 0) {
            close(fd);
            unlink(record_temp_path);
        }
    }

    uint32_t seed = next_game_day >= 0 ? daily_seed(next_game_day) : clock_seed(platform_ticks());
    next_game_day = -1;
    game_seed = seed;
    if (record_file) {
        ReplayHeader h{};
        h.format = REPLAY_FORMAT;
        h.seed = seed;
        h.final_score = 0;
        h.final_lines = 0;
        memcpy(h.name, record.player_name, REPLAY_NAME_BYTES);
        h.mode = record.mode;
        h.skill = record.skill;
        h.particle_gravity_x = record.particle_gravity_x;
        h.particle_gravity_y = record.particle_gravity_y;
        h.ship_gravity_x = record.ship_gravity_x;
        h.ship_gravity_y = record.ship_gravity_y;
        h.tuning_spare = record.tuning_spare;
        uint8_t bytes[REPLAY_HEADER_BYTES];
        replay_header_encode(h, bytes);
        errno = 0;
        if (fwrite(bytes, 1, REPLAY_HEADER_BYTES, record_file) != (size_t)REPLAY_HEADER_BYTES) note_record_error(errno);
    }
    memset(replay_buffer, 0, sizeof replay_buffer);
    // NOTE: determinism. The game is seeded whether or not the file exists, so
    // the game plays the same either way; its playback seeds from the header.
    game_random_seed(seed);
}

void replay_record_run(uint8_t byte, int flush, int finish) {
    if (replay_buffer_pos > REPLAY_BLOCK_BYTES - 2) write_block();
    replay_buffer[replay_buffer_pos] = (uint8_t)replay_run_count;
    replay_buffer[replay_buffer_pos + 1] = byte;
    replay_run_count = 0;
    replay_buffer_pos += 2;

    if (flush) write_block();
    if (finish) end_recording(true);
}

void replay_record_frame(uint8_t bits) {
    if (record.play_mode != PLAY_LIVE) return;
    if (replay_first_frame) {
        prev_input_bits = bits;
        replay_first_frame = 0;
    }
    if (bits == prev_input_bits) {
        replay_run_count += 1;
        if (replay_run_count >= REPLAY_MAX_RUN) replay_record_run(bits, 0, 0);
    } else {
        // A run that just reached the cap has been stored already; a pair of 0
        // here would play back as one frame too many.
        if (replay_run_count > 0) replay_record_run(prev_input_bits, 0, 0);
        prev_input_bits = bits;
        replay_run_count += 1;
    }
}

void replay_abandon_recording() {
    if (!recording) return;
    if (replay_run_count > 0) {
        replay_record_run(prev_input_bits, 1, 0);
    } else if (replay_buffer_pos > 0) {
        write_block();
    }
    end_recording(false);
}

uint8_t replay_read_run(int close, int reseed) {
    if (close) {
        if (playback_file) fclose(playback_file);
        playback_file = nullptr;
        replay_record_ended = 0;
        return 0;
    }
    if (playback_file) {
        if (replay_buffer_pos <= REPLAY_BLOCK_BYTES - 2) return take_pair(replay_buffer_pos);
        return read_block();
    }

    FILE* f = open_playback();
    ReplayHeader h;
    if (f) {
        uint8_t bytes[REPLAY_HEADER_BYTES];
        if (!replay_header_problem(bytes, fread(bytes, 1, sizeof bytes, f), h).empty()) {
            fclose(f);
            f = nullptr;
        }
    }
    if (!f) {
        record.play_mode = PLAY_FAILED;
        return 0;
    }
    record.mode = h.mode;
    record.skill = h.skill;
    record.particle_gravity_x = h.particle_gravity_x;
    record.particle_gravity_y = h.particle_gravity_y;
    record.ship_gravity_x = h.ship_gravity_x;
    record.ship_gravity_y = h.ship_gravity_y;
    record.tuning_spare = h.tuning_spare;
    // NOTE: determinism. The playback draws the recorded game's sequence from here on.
    if (reseed) {
        game_random_seed(h.seed);
        game_seed = h.seed;
    }
    playback_file = f;
    return read_block();
}

uint8_t replay_play_frame() {
    if (replay_record_ended) return input_bits = 0;
    // The byte in hand is the frame's own: a run goes on with what input_bits holds.
    if (replay_run_count <= 0) {
        input_bits = replay_read_run(0, 0);
        // The recorder never stores a run of no frames but at the very end (the
        // zero tail of the last block, or the last pair of a game left through
        // the pause menu whose run had just been stored), so such a pair, like
        // the end of the file, is where the recorded game stops.
        if (replay_run_count <= 0 && record.play_mode == PLAY_REPLAY) {
            replay_record_ended = 1;
            return input_bits = 0;
        }
    }
    replay_run_count -= 1;
    replay_frames_played++;
    return input_bits;
}

int file_exists(const char* path) {
    // Opened without waiting, so a FIFO counts as there instead of hanging.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int replay_file_playable(const char* path) {
    // Opened as the player's file first: a link out of the game folder is no replay to offer.
    FILE* f = open_player_file(path);
    if (!f) return 0;
    fclose(f);
    ReplayHeader h;
    return replay_file_problem(path, h).empty();
}

void replay_play_from_memory(const uint8_t* bytes, size_t size) {
    memory_bytes = bytes;
    memory_size = bytes ? size : 0;
}

int replay_playable() {
    ReplayHeader h;
    if (memory_bytes) return replay_header_problem(memory_bytes, memory_size, h).empty();
    replay_path[REPLAY_PATH_BYTES - 1] = '\0';
    return replay_file_playable(replay_path);
}
