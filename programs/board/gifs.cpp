// Making pictures with the replay tool, in a scratch folder of the server's own.
#include "gifs.h"
#include "process.h"
#include "scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

const int GIF_NICENESS = 15;

// started hears the child's pid as soon as it runs, so that it can be stopped.
bool run_with_limit(std::vector<std::string> args, std::chrono::seconds limit,
                    const std::function<void(pid_t)>& started) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawn_program(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return false;
    started(pid);
    // Background work: it yields to verifying and to serving pages.
    setpriority(PRIO_PROCESS, (id_t)pid, GIF_NICENESS);
    int status = 0;
    return wait_or_kill(pid, std::chrono::steady_clock::now() + limit, status) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

const int64_t FRAMES_PER_SECOND = 40;
const int64_t POSTER_FRAMES_BEFORE_END = 3 * FRAMES_PER_SECOND;

bool starts_with(const std::string& path, const std::string& magic) {
    std::string head(magic.size(), '\0');
    std::ifstream check(path, std::ios::binary);
    check.read(&head[0], (std::streamsize)head.size());
    return check.gcount() == (std::streamsize)magic.size() && head == magic;
}

}  // namespace

double poster_seconds(int64_t frames) {
    return (double)std::max<int64_t>(0, frames - POSTER_FRAMES_BEFORE_END) / FRAMES_PER_SECOND;
}

double animation_from_seconds(int64_t frames) {
    return (double)std::max<int64_t>(0, frames - ANIMATION_SECONDS * FRAMES_PER_SECOND) / FRAMES_PER_SECOND;
}

PictureMaker::PictureMaker(Store& store, GifOptions options) : store_(store), options_(std::move(options)) {
    std::vector<char> folder = scratch_template("skerrow-board");
    if (mkdtemp(folder.data())) scratch_ = folder.data();
    tool_runs_ = access(options_.tool.c_str(), X_OK) == 0;
    for (int i = 0; i < std::max(1, options_.jobs); i++) workers_.emplace_back([this] { work(); });
    claimer_ = std::thread([this] { claim(); });
}

PictureMaker::~PictureMaker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // A picture half made is not waited for: the server is stopping.
        for (pid_t pid : making_) kill(pid, SIGKILL);
    }
    queued_.notify_all();
    asked_.notify_all();
    for (std::thread& t : workers_) t.join();
    claimer_.join();
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
}

std::string PictureMaker::path_of(Key key) const {
    return scratch_ + "/" + std::to_string(key / 2) + (key % 2 ? ".png" : ".gif");
}

std::optional<PictureMaker::Picture> PictureMaker::get(int64_t entry, PictureKind kind) {
    const Key id = key_of(entry, kind);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kept_.find(id);
    if (it != kept_.end()) {
        // Opened under the lock, so an eviction cannot come between; an
        // evicted file stays readable through the descriptor.
        const int fd = open(path_of(id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            recent_.splice(recent_.begin(), recent_, it->second.at);
            return Picture{fd, it->second.size};
        }
        // Out of descriptors or memory for a moment: the picture is still
        // there, and is kept. Only one whose file is gone is made again.
        if (errno != ENOENT) return std::nullopt;
        kept_bytes_ -= it->second.size;
        recent_.erase(it->second.at);
        kept_.erase(it);
    }
    ask(id);
    return std::nullopt;
}

bool PictureMaker::never(int64_t entry, PictureKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return too_large_.count(key_of(entry, kind)) > 0;
}

PictureState PictureMaker::state(int64_t entry, PictureKind kind) {
    const Key id = key_of(entry, kind);
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.count(id)) return PictureState::READY;
    if (!can_make() || too_large_.count(id)) return PictureState::NONE;
    ask(id);
    return PictureState::BEING_MADE;
}

void PictureMaker::ask(Key id) {
    if (can_make() && !pending_.count(id) && !too_large_.count(id) && asked_for_.size() + queue_.size() < options_.queue) {
        pending_.insert(id);
        asked_for_.push_back(id);
        asked_.notify_one();
    }
}

size_t PictureMaker::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

uint64_t PictureMaker::kept_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_bytes_;
}

void PictureMaker::given_up(Key id) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(id);
}

void PictureMaker::claim() {
    for (;;) {
        Key id;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            asked_.wait(lock, [&] { return stopping_ || !asked_for_.empty(); });
            if (stopping_) return;
            id = asked_for_.front();
            asked_for_.pop_front();
        }
        try {
            const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            // A claim held for twice the time an export may take was left by
            // a server that stopped while making it.
            const int64_t stale = now - 2 * std::chrono::duration_cast<std::chrono::milliseconds>(options_.time_limit).count();
            const PictureClaim c = store_.claim_picture(id / 2, (int)(id % 2), now, stale);
            if (c.state == PictureClaim::MADE) {
                if (!take(id, c.bytes)) given_up(id);
            } else if (c.state == PictureClaim::MINE) {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_back(id);
                queued_.notify_one();
            } else {
                // Another server makes it: asked again with the next request.
                given_up(id);
            }
        } catch (const std::exception& e) {
            fprintf(stderr, "skerrow-board: the %s of entry %lld: %s\n", id % 2 ? "poster" : "GIF", (long long)(id / 2),
                    e.what());
            given_up(id);
        }
    }
}

void PictureMaker::work() {
    for (;;) {
        Key id;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            id = queue_.front();
            queue_.pop_front();
        }
        bool made = false;
        try {
            made = make(id);
        } catch (const std::exception& e) {
            fprintf(stderr, "skerrow-board: the %s of entry %lld: %s\n", id % 2 ? "poster" : "GIF", (long long)(id / 2),
                    e.what());
        }
        if (made) continue;
        try {
            store_.picture_failed(id / 2, (int)(id % 2));
        } catch (const std::exception&) {
            // The claim grows stale, and another server takes it then.
        }
        given_up(id);
    }
}

bool PictureMaker::make(Key key) {
    const int64_t id = key / 2;
    const bool poster = key % 2;
    const std::optional<std::string> replay = store_.replay(id);
    if (!replay) return false;
    std::vector<std::string> args;
    const std::optional<Entry> e = store_.find(id);
    if (!e) return false;
    char at[32];
    if (poster) {
        snprintf(at, sizeof at, "%.3f", poster_seconds(e->frames));
        args = {"--at", at};
    } else if (animation_from_seconds(e->frames) > 0) {
        snprintf(at, sizeof at, "%.3f", animation_from_seconds(e->frames));
        args = {"--from", at};
    }
    // The names are the server's own, never taken from a request.
    const std::string base = scratch_ + "/making-" + std::to_string(id);
    const std::string in = base + ".replay", out = base + (poster ? ".png" : ".gif");
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(replay->data(), (std::streamsize)replay->size());
        if (!f) return false;
    }
    std::error_code ec;
    fs::remove(out, ec);
    args.insert(args.begin(), {options_.tool, "export", in, "-o", out, "--game-folder", options_.media});
    pid_t child = -1;
    const bool ran = run_with_limit(args, options_.time_limit, [&](pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        child = pid;
        if (stopping_) kill(pid, SIGKILL);
        making_.insert(pid);
    });
    if (child > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        making_.erase(child);
    }
    fs::remove(in, ec);
    const uint64_t size = ran ? (uint64_t)fs::file_size(out, ec) : 0;
    if (ran && !ec && size > options_.cache_bytes) {
        // It could never be kept: it is not made again at every ask.
        fs::remove(out, ec);
        std::lock_guard<std::mutex> lock(mutex_);
        too_large_.insert(key);
        return false;
    }
    if (!ran || ec || !starts_with(out, poster ? "\x89PNG" : "GIF")) {
        fs::remove(out, ec);
        return false;
    }
    // Left for the other servers of the board before it is shown here.
    std::string bytes;
    {
        std::ifstream f(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (bytes.size() != size) {
        fs::remove(out, ec);
        return false;
    }
    store_.picture_made(id, (int)poster, bytes, options_.cache_bytes);
    fs::rename(out, path_of(key), ec);
    if (ec) return false;
    keep(key, size, true);
    return true;
}

// A picture another server made, from the store to this server's folder.
bool PictureMaker::take(Key key, const std::string& bytes) {
    if (bytes.empty() || bytes.size() > options_.cache_bytes || scratch_.empty()) return false;
    const std::string partial = scratch_ + "/taking-" + std::to_string(key);
    {
        std::ofstream f(partial, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), (std::streamsize)bytes.size());
        if (!f) return false;
    }
    std::error_code ec;
    fs::rename(partial, path_of(key), ec);
    if (ec) {
        fs::remove(partial, ec);
        return false;
    }
    keep(key, bytes.size(), false);
    return true;
}

void PictureMaker::keep(Key id, uint64_t size, bool made_here) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(id);
        recent_.push_front(id);
        kept_[id] = Kept{size, recent_.begin()};
        kept_bytes_ += size;
        while (kept_bytes_ > options_.cache_bytes && recent_.size() > 1) {
            const Key old = recent_.back();
            recent_.pop_back();
            kept_bytes_ -= kept_[old].size;
            kept_.erase(old);
            unlink(path_of(old).c_str());
        }
    }
    if (options_.on_kept) options_.on_kept(id % 2 ? PictureKind::POSTER : PictureKind::GIF, made_here);
}
