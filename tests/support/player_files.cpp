/*
 * Encodes settings through the game's own record code, and ties a 256 KB tmpfs to an object's
 * lifetime for tests of disk faults.
 */
#include "support/player_files.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/record.h"

// Overwrites the game's shared record on the way, so set any record values a test needs
// afterwards.
std::string settings_bytes(int slot, int sfx, int music) {
    record_set_defaults();
    record.record_slot = slot;
    record.sfx_volume = (int16_t)sfx;
    record.music_volume = (int16_t)music;
    strcpy(record.player_name, "NEW");
    uint8_t image[RECORD_BYTES];
    record_encode(record, image);
    return std::string((const char*)image, RECORD_BYTES);
}

SmallDisk::SmallDisk(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (!mounted_) why_ = strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH lets the unmount go through even while files there are open.
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
}

bool SmallDisk::make_read_only() {
    return mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k") == 0;
}

void SmallDisk::fill() {
    const std::string block(4096, 'f');
    FILE* f = fopen((at_ / "filler").c_str(), "wb");
    // Flushing every block makes a full disk end the loop.
    while (f && fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    if (f) fclose(f);
}
