// The animated GIF of every entry, made by the replay tool's export from the
// stored replay, once, and kept in the store.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store.h"

class GifMaker {
public:
    // tool: the skerrow-replay program; media: a game folder with the pictures.
    GifMaker(Store& store, std::string tool, std::string media, std::chrono::seconds time_limit);
    ~GifMaker();
    // The entry's GIF, made now if it is not kept yet; nothing when it cannot be made.
    std::optional<std::string> get(int64_t id);
    // Made in the background, so the first viewer need not wait.
    void schedule(int64_t id);

private:
    std::optional<std::string> make(int64_t id);
    void background();

    Store& store_;
    std::string tool_, media_, scratch_;
    std::chrono::seconds time_limit_;
    std::mutex making_;  // one export at a time: they are heavy
    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::deque<int64_t> queue_;
    bool stopping_ = false;
    std::thread worker_;
};
