// Reading a replay file's summary by streaming its pairs.
#include "replay/replay_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/record.h"

namespace {

// Closes the file on each return path of read_replay_info; the destructor's test covers an open
// that failed, as fclose must not be given null.
struct File {
    FILE* f;
    ~File() {
        if (f) fclose(f);
    }
};

}  // namespace

bool replay_default_tuning(const ReplayHeader& h) {
    return h.particle_gravity_x == DEFAULT_PARTICLE_GRAVITY_X && h.particle_gravity_y == DEFAULT_PARTICLE_GRAVITY_Y &&
           h.ship_gravity_x == DEFAULT_SHIP_GRAVITY_X && h.ship_gravity_y == DEFAULT_SHIP_GRAVITY_Y &&
           h.tuning_spare == DEFAULT_TUNING_SPARE;
}

std::string replay_name_text(const ReplayHeader& h) {
    std::string out;
    // The bound is tested before the byte, since a name of 8 letters has no terminator.
    for (int i = 0; i < REPLAY_NAME_BYTES && h.name[i]; i++) {
        const unsigned char c = (unsigned char)h.name[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += (char)c;
        } else {
            char hex[8];
            // Byte 0x1B becomes the four characters \x1B; escaping the backslash too keeps a name
            // that spells those characters distinct.
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

int read_replay_info(const char* path, ReplayInfo& info, std::string& reason) {
    info = ReplayInfo{};
    reason = replay_file_problem(path, info.header);
    if (!reason.empty()) return 0;
    File file{open_regular(path)};
    if (!file.f || fseek(file.f, REPLAY_HEADER_BYTES, SEEK_SET) != 0) {
        reason = strerror(errno);
        return 0;
    }
    uint64_t data_bytes = 0;
    bool recording = true;
    bool tail_zero = true;
    uint8_t block[REPLAY_BLOCK_BYTES];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file.f)) > 0) {
        // The block size is even, so pairs stay aligned across reads and an odd byte can only be
        // the last one read.
        for (size_t i = 0; i < got; i += 2) {
            const bool whole_pair = i + 1 < got;
            if (recording && replay_pair_recorded(block + i, got - i)) {
                info.pairs++;
                info.frames += block[i];
                continue;
            }
            // The record never resumes: a later nonzero run clears tail_zero instead of counting
            // as a pair, and so does an ending pair such as (0, 5).
            recording = false;
            if (block[i] != 0 || (whole_pair && block[i + 1] != 0)) tail_zero = false;
        }
        data_bytes += got;
    }
    // fread gives 0 both at the end and on an error.
    if (ferror(file.f)) {
        reason = strerror(errno);
        return 0;
    }
    info.file_bytes = REPLAY_HEADER_BYTES + data_bytes;
    info.whole_blocks = data_bytes % REPLAY_BLOCK_BYTES == 0;
    info.zero_tail = tail_zero;
    return 1;
}
