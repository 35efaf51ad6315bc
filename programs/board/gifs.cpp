// Making pictures with the replay tool, in a scratch folder of the server's own.
#include "gifs.h"
#include "process.h"
#include "scratch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const int GIF_NICENESS = 15;

bool run_with_limit(std::vector<std::string> args, std::chrono::seconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawn_program(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return false;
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

PictureMaker::PictureMaker(Store& store, GifOptions options) : store_(store), options_(std::move(options)) {
    std::vector<char> folder = scratch_template("skerrow-board");
    if (mkdtemp(folder.data())) scratch_ = folder.data();
    for (int i = 0; i < std::max(1, options_.jobs); i++) workers_.emplace_back([this] { work(); });
}

PictureMaker::~PictureMaker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : workers_) t.join();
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
        kept_bytes_ -= it->second.size;
        recent_.erase(it->second.at);
        kept_.erase(it);
    }
    if (!scratch_.empty() && !options_.media.empty() && !pending_.count(id) && queue_.size() < options_.queue) {
        pending_.insert(id);
        queue_.push_back(id);
        queued_.notify_one();
    }
    return std::nullopt;
}

size_t PictureMaker::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

uint64_t PictureMaker::kept_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_bytes_;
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
        if (!made) {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.erase(id);
        }
    }
}

bool PictureMaker::make(Key key) {
    const int64_t id = key / 2;
    const bool poster = key % 2;
    const std::optional<std::string> replay = store_.replay(id);
    if (!replay) return false;
    std::vector<std::string> args;
    if (poster) {
        const std::optional<Entry> e = store_.find(id);
        if (!e) return false;
        char at[32];
        snprintf(at, sizeof at, "%.3f", poster_seconds(e->frames));
        args = {"--at", at};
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
    const bool ran = run_with_limit(args, options_.time_limit);
    fs::remove(in, ec);
    const uint64_t size = ran ? (uint64_t)fs::file_size(out, ec) : 0;
    if (!ran || ec || !starts_with(out, poster ? "\x89PNG" : "GIF") || size > options_.cache_bytes) {
        fs::remove(out, ec);
        return false;
    }
    fs::rename(out, path_of(key), ec);
    if (ec) return false;
    keep(key, size);
    return true;
}

void PictureMaker::keep(Key id, uint64_t size) {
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
