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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

const int GIF_NICENESS = 15;

// The replay tool, started with no more than the picture may take: niced
// below verifying and serving pages, no core, and no file larger than the
// whole cache (past it the kernel stops the tool with SIGXFSZ, and too_large
// says so). started hears the child's pid as soon as it runs, so that it can
// be stopped.
enum class Ran { OK, FAILED, TOO_LARGE };
Ran run_with_limit(std::vector<std::string> args, std::chrono::seconds limit, uint64_t largest_file,
                   const std::function<void(pid_t)>& started) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const rlimit file_size = {(rlim_t)largest_file, (rlim_t)largest_file};
    const rlimit no_core = {0, 0};
    // Between fork and exec only what is safe in the child of a threaded
    // program: set limits, point the outputs at /dev/null, run the tool.
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(127);
        setpriority(PRIO_PROCESS, 0, GIF_NICENESS);
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(127);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    if (pid < 0) return Ran::FAILED;
    started(pid);
    int status = 0;
    if (!wait_or_kill(pid, std::chrono::steady_clock::now() + limit, status)) return Ran::FAILED;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return Ran::TOO_LARGE;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ran::OK : Ran::FAILED;
}

const int64_t FRAMES_PER_SECOND = 40;
const int64_t POSTER_FRAMES_BEFORE_END = 3 * FRAMES_PER_SECOND;

// Whether the file holds magic at offset at.
bool holds(const std::string& path, const std::string& magic, std::streamoff at = 0) {
    std::string head(magic.size(), '\0');
    std::ifstream check(path, std::ios::binary);
    check.seekg(at);
    check.read(&head[0], (std::streamsize)head.size());
    return check.gcount() == (std::streamsize)magic.size() && head == magic;
}

// Whether the export wrote what was asked for: an MP4 begins with its ftyp box.
bool looks_made(const std::string& path, PictureKind kind) {
    switch (kind) {
    case PictureKind::GIF: return holds(path, "GIF");
    case PictureKind::POSTER: return holds(path, "\x89PNG");
    case PictureKind::VIDEO: return holds(path, "ftyp", 4);
    }
    return false;
}

const char* extension_of(PictureKind kind) {
    return kind == PictureKind::GIF ? ".gif" : kind == PictureKind::POSTER ? ".png" : ".mp4";
}

const char* name_of(PictureKind kind) {
    return kind == PictureKind::GIF ? "GIF" : kind == PictureKind::POSTER ? "poster" : "video";
}

}  // namespace

double poster_seconds(int64_t frames) {
    return (double)std::max<int64_t>(0, frames - POSTER_FRAMES_BEFORE_END) / FRAMES_PER_SECOND;
}

double animation_from_seconds(int64_t frames) {
    return (double)std::max<int64_t>(0, frames - ANIMATION_SECONDS * FRAMES_PER_SECOND) / FRAMES_PER_SECOND;
}

double video_from_seconds(int64_t frames) {
    return (double)std::max<int64_t>(0, frames - VIDEO_SECONDS * FRAMES_PER_SECOND) / FRAMES_PER_SECOND;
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
    return scratch_ + "/" + std::to_string(entry_of(key)) + extension_of(kind_of(key));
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
    if (!can_make() || pending_.count(id) || too_large_.count(id) || asked_for_.size() + queue_.size() >= options_.queue)
        return;
    if (kind_of(id) == PictureKind::VIDEO &&
        (size_t)std::count_if(pending_.begin(), pending_.end(),
                              [](Key k) { return kind_of(k) == PictureKind::VIDEO; }) >= options_.video_queue)
        return;
    {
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
            const int64_t stale = now - 2 * std::chrono::duration_cast<std::chrono::milliseconds>(limit_of(id)).count();
            const PictureClaim c = store_.claim_picture(entry_of(id), (int)kind_of(id), now, stale);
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
            fprintf(stderr, "skerrow-board: the %s of entry %lld: %s\n", name_of(kind_of(id)), (long long)entry_of(id),
                    e.what());
            given_up(id);
        }
    }
}

// Pictures before videos, whatever their order: a poster takes a moment and
// a page waits for it. With more than one worker, one is always left for them.
std::deque<PictureMaker::Key>::iterator PictureMaker::next_to_make() {
    auto picture = std::find_if(queue_.begin(), queue_.end(), [](Key k) { return kind_of(k) != PictureKind::VIDEO; });
    if (picture != queue_.end() || queue_.empty()) return picture;
    return videos_making_ < std::max(1, options_.jobs - 1) ? queue_.begin() : queue_.end();
}

void PictureMaker::work() {
    for (;;) {
        Key id;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || next_to_make() != queue_.end(); });
            if (stopping_) return;
            const auto next = next_to_make();
            id = *next;
            queue_.erase(next);
            if (kind_of(id) == PictureKind::VIDEO) videos_making_++;
        }
        bool made = false;
        try {
            made = make(id);
        } catch (const std::exception& e) {
            fprintf(stderr, "skerrow-board: the %s of entry %lld: %s\n", name_of(kind_of(id)), (long long)entry_of(id),
                    e.what());
        }
        if (kind_of(id) == PictureKind::VIDEO) {
            std::lock_guard<std::mutex> lock(mutex_);
            videos_making_--;
            queued_.notify_all();
        }
        if (made) continue;
        try {
            store_.picture_failed(entry_of(id), (int)kind_of(id));
        } catch (const std::exception&) {
            // The claim grows stale, and another server takes it then.
        }
        given_up(id);
    }
}

bool PictureMaker::make(Key key) {
    const int64_t id = entry_of(key);
    const PictureKind kind = kind_of(key);
    const std::optional<std::string> replay = store_.replay(id);
    if (!replay) return false;
    const std::optional<Entry> e = store_.find(id);
    if (!e) return false;
    // The names are the server's own, never taken from a request.
    const std::string base = scratch_ + "/making-" + std::to_string(id);
    const std::string in = base + ".replay", out = base + extension_of(kind);
    std::vector<std::string> args;
    char at[32];
    if (kind == PictureKind::POSTER) {
        snprintf(at, sizeof at, "%.3f", poster_seconds(e->frames));
        args = {"-o", out, "--at", at};
    } else if (kind == PictureKind::GIF) {
        args = {"-o", out};
        if (animation_from_seconds(e->frames) > 0) {
            snprintf(at, sizeof at, "%.3f", animation_from_seconds(e->frames));
            args.insert(args.end(), {"--from", at});
        }
    } else {
        args = {"--video", out, "--scale", std::to_string(VIDEO_SCALE)};
        if (video_from_seconds(e->frames) > 0) {
            snprintf(at, sizeof at, "%.3f", video_from_seconds(e->frames));
            args.insert(args.end(), {"--from", at});
        }
    }
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(replay->data(), (std::streamsize)replay->size());
        if (!f) return false;
    }
    std::error_code ec;
    fs::remove(out, ec);
    args.insert(args.begin(), {options_.tool, "export", in, "--game-folder", options_.media});
    pid_t child = -1;
    // One byte past the cache: a file that reaches it could never be kept.
    const Ran ran = run_with_limit(args, limit_of(key), options_.cache_bytes + 1, [&](pid_t pid) {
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
    // A tool stopped midway leaves its unfinished file beside the output.
    if (ran != Ran::OK)
        for (const auto& f : fs::directory_iterator(scratch_, ec))
            if (f.path().filename().string().rfind("making-" + std::to_string(id) + extension_of(kind) + ".", 0) == 0)
                fs::remove(f.path(), ec);
    const uint64_t size = ran == Ran::OK ? (uint64_t)fs::file_size(out, ec) : 0;
    if (ran == Ran::TOO_LARGE || (ran == Ran::OK && !ec && size > options_.cache_bytes)) {
        // It could never be kept: it is not made again at every ask.
        fs::remove(out, ec);
        std::lock_guard<std::mutex> lock(mutex_);
        too_large_.insert(key);
        return false;
    }
    if (ran != Ran::OK || ec || !looks_made(out, kind)) {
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
    store_.picture_made(id, (int)kind, bytes, options_.cache_bytes);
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
    if (options_.on_kept) options_.on_kept(kind_of(id), made_here);
}
