// The pictures of an entry, its animated GIF, its poster (one PNG frame for
// link previews) and its video with sound (MP4), made by the replay tool's
// export from the stored replay when first asked for, by a small pool of its
// own, and kept together in a folder of bounded size: the least recently
// shown go first. Servers sharing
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

enum class PictureKind { GIF, POSTER, VIDEO };

// Seconds into a game of this many frames where its poster is taken: a few
// seconds before the game is over, when the ship still flies in its last
// rock and the score is nearly the final one, where the last frame would be
// the explosion's smoke.
double poster_seconds(int64_t frames);
// The animation of a game is its end, the stretch a visitor wants to see:
// at most this long, from this many seconds into a game of this many frames.
const int64_t ANIMATION_SECONDS = 60;
double animation_from_seconds(int64_t frames);
// The video is the whole game up to this long, else its end as for the
// animation; at this scale (640x480, where each game pixel is whole in the
// codec's halved colour too).
const int64_t VIDEO_SECONDS = 300;
const int VIDEO_SCALE = 2;
double video_from_seconds(int64_t frames);

struct GifOptions {
    std::string tool;   // the skerrow-replay program
    std::string media;  // a game folder with the pictures
    std::chrono::seconds time_limit{120};
    // A video is up to five minutes of game made at low priority: on a busy
    // machine it waits its turn for minutes before it is stopped as stuck.
    std::chrono::seconds video_time_limit{900};
    int jobs = 1;                       // exports at once
    size_t queue = 64;                  // waiting beyond those
    // Videos asked for, waiting or being made at once: each is minutes of
    // work, and a crowd asking for many must leave room for the pictures.
    size_t video_queue = 4;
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
    // Whether it has what making pictures takes: the tool, the media, a folder.
    bool makes_pictures() const { return can_make(); }
    size_t waiting();
    uint64_t kept_bytes();

private:
    // Every kind shares the queue and the cache, keyed by three times the
    // entry's id plus the kind.
    using Key = int64_t;
    static Key key_of(int64_t id, PictureKind kind) { return id * 3 + (int64_t)kind; }
    static int64_t entry_of(Key key) { return key / 3; }
    static PictureKind kind_of(Key key) { return (PictureKind)(key % 3); }
    std::chrono::seconds limit_of(Key key) const {
        return kind_of(key) == PictureKind::VIDEO ? options_.video_time_limit : options_.time_limit;
    }
    // Asks for the picture when it is not kept or asked for already; under mutex_.
    void ask(Key key);
    bool can_make() const { return !scratch_.empty() && !options_.media.empty() && tool_runs_; }
    // The one thread that asks the store whose each picture is.
    void claim();
    void work();
    // The queue's next that a worker may take, or end(); under mutex_.
    std::deque<Key>::iterator next_to_make();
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
    int videos_making_ = 0;
    std::vector<std::thread> workers_;
    std::thread claimer_;
};
