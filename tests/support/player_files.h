// Test support: the player's files as the game writes them, and a small disk
// for the faults of a full or read-only one.
#pragma once
#include <filesystem>
#include <string>

// The settings file (Skerrow.cfg) of the defaults with the record slot, the
// sound effects' volume and the music's volume given.
std::string settings_bytes(int slot, int sfx, int music = 64);

// A small tmpfs mounted on a folder while it lives (root only).
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& at);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    bool make_read_only();
    // Writes a file until the disk holds no more.
    void fill();

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};
