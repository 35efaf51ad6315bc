// The pictures of an entry, its animated GIF and its poster (one PNG frame
// for link previews), made by the replay tool's export from the stored replay
// when first asked for, by a small pool of its own, and kept together in a
// folder of bounded size: the least recently shown go first. Servers sharing
// one board make each picture once: the one that claims it in the store
// makes it and leaves the bytes there, and the others take them from there.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "board.h"
#include "store.h"

enum class PictureKind { GIF, POSTER };

// Seconds into a game of this many frames where its poster is taken: a few
// seconds before the game is over, when the ship still flies in its last
// rock and the score is nearly the final one, where the last frame would be
// the explosion's smoke.
double poster_seconds(int64_t frames);
// The animation of a game is its end, the stretch a visitor wants to see:
// at most this long, from this many seconds into a game of this many frames.
const int64_t ANIMATION_SECONDS = 60;
double animation_from_seconds(int64_t frames);

struct GifOptions {
    std::string tool;   // the skerrow-replay program
    std::string media;  // a game folder with the pictures
    std::chrono::seconds time_limit{120};
    int jobs = 1;                       // exports at once
    size_t queue = 64;                  // waiting beyond those
    uint64_t cache_bytes = 256u << 20;  // the kept pictures together
    // Told of every picture this server made itself or took as another made it.
    std::function<void(PictureKind kind, bool made_here)> on_kept;
};

class PictureMaker {
public:
    PictureMaker(Store& store, GifOptions options);
    ~PictureMaker();
    PictureMaker(const PictureMaker&) = delete;
    PictureMaker& operator=(const PictureMaker&) = delete;

    // The kept picture, opened for reading (the caller closes it), with its size.
    // When it is not kept, it is queued to be made and nothing comes back:
    // no request ever waits for an export.
    struct Picture {
        int fd = -1;
        uint64_t size = 0;
    };
    std::optional<Picture> get(int64_t id, PictureKind kind = PictureKind::GIF);
    // Whether it is kept here; when not, it is asked for as get does.
    PictureState state(int64_t id, PictureKind kind);
    // Made once and found larger than the whole cache: never made again.
    bool never(int64_t id, PictureKind kind);
    size_t waiting();
    uint64_t kept_bytes();

private:
    // Both kinds share the queue and the cache, keyed by twice the entry's
    // id, plus one for the poster.
    using Key = int64_t;
    static Key key_of(int64_t id, PictureKind kind) { return id * 2 + (kind == PictureKind::POSTER); }
    // Asks for the picture when it is not kept or asked for already; under mutex_.
    void ask(Key key);
    bool can_make() const { return !scratch_.empty() && !options_.media.empty() && tool_runs_; }
    // The one thread that asks the store whose each picture is.
    void claim();
    void work();
    bool make(Key key);
    bool take(Key key, const std::string& bytes);
    void keep(Key key, uint64_t size, bool made_here);
    void given_up(Key key);
    std::string path_of(Key key) const;

    Store& store_;
    GifOptions options_;
    std::string scratch_;
    bool tool_runs_ = false;
    std::mutex mutex_;
    std::condition_variable queued_, asked_;
    std::deque<Key> asked_for_;  // to be claimed
    std::deque<Key> queue_;      // claimed here, to be made
    std::set<Key> pending_;      // asked for, queued or being made
    std::set<Key> too_large_;    // never to be kept
    // Kept pictures, most recently shown first.
    std::list<Key> recent_;
    struct Kept {
        uint64_t size;
        std::list<Key>::iterator at;
    };
    std::unordered_map<Key, Kept> kept_;
    uint64_t kept_bytes_ = 0;
    bool stopping_ = false;
    std::set<pid_t> making_;  // the replay tools making pictures now
    std::vector<std::thread> workers_;
    std::thread claimer_;
};
