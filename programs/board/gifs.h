// The animated GIF of an entry, made by the replay tool's export from the
// stored replay when first asked for, by a small pool of its own, and kept in
// a folder of bounded size: the least recently shown go first.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store.h"

struct GifOptions {
    std::string tool;   // the skerrow-replay program
    std::string media;  // a game folder with the pictures
    std::chrono::seconds time_limit{120};
    int jobs = 1;                       // exports at once
    size_t queue = 64;                  // waiting beyond those
    uint64_t cache_bytes = 256u << 20;  // the kept GIFs together
};

class GifMaker {
public:
    GifMaker(Store& store, GifOptions options);
    ~GifMaker();
    GifMaker(const GifMaker&) = delete;
    GifMaker& operator=(const GifMaker&) = delete;

    // The kept GIF, opened for reading (the caller closes it), with its size.
    // When it is not kept, it is queued to be made and nothing comes back:
    // no request ever waits for an export.
    struct Picture {
        int fd = -1;
        uint64_t size = 0;
    };
    std::optional<Picture> get(int64_t id);
    size_t waiting();
    uint64_t kept_bytes();

private:
    void work();
    bool make(int64_t id);
    void keep(int64_t id, uint64_t size);
    std::string path_of(int64_t id) const;

    Store& store_;
    GifOptions options_;
    std::string scratch_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<int64_t> queue_;
    std::set<int64_t> pending_;  // queued or being made
    // Kept GIFs, most recently shown first.
    std::list<int64_t> recent_;
    struct Kept {
        uint64_t size;
        std::list<int64_t>::iterator at;
    };
    std::unordered_map<int64_t, Kept> kept_;
    uint64_t kept_bytes_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
