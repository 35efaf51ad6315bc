// Making GIFs with the replay tool, in a scratch folder of the server's own.
#include "gifs.h"
#include "process.h"
#include "scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const size_t MAX_QUEUED = 64;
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

}  // namespace

GifMaker::GifMaker(Store& store, std::string tool, std::string media, std::chrono::seconds time_limit)
    : store_(store), tool_(std::move(tool)), media_(std::move(media)), time_limit_(time_limit) {
    std::vector<char> folder = scratch_template("skerrow-board");
    if (mkdtemp(folder.data())) scratch_ = folder.data();
    worker_ = std::thread([this] { background(); });
}

GifMaker::~GifMaker() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    worker_.join();
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
}

std::optional<std::string> GifMaker::get(int64_t id) {
    if (std::optional<std::string> kept = store_.gif(id)) return kept;
    return make(id);
}

void GifMaker::schedule(int64_t id) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (queue_.size() >= MAX_QUEUED) return;  // made on its first view instead
        queue_.push_back(id);
    }
    queued_.notify_one();
}

void GifMaker::background() {
    for (;;) {
        int64_t id;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            id = queue_.front();
            queue_.pop_front();
        }
        try {
            if (!store_.gif(id)) make(id);
        } catch (const std::exception& e) {
            fprintf(stderr, "skerrow-board: the GIF of entry %lld: %s\n", (long long)id, e.what());
        }
    }
}

std::optional<std::string> GifMaker::make(int64_t id) {
    std::lock_guard<std::mutex> lock(making_);
    // Made by someone else while this one waited.
    if (std::optional<std::string> kept = store_.gif(id)) return kept;
    if (scratch_.empty() || media_.empty()) return std::nullopt;
    const std::optional<std::string> replay = store_.replay(id);
    if (!replay) return std::nullopt;
    // The names are the server's own, never taken from a request.
    const std::string in = scratch_ + "/entry.replay", out = scratch_ + "/entry.gif";
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(replay->data(), (std::streamsize)replay->size());
        if (!f) return std::nullopt;
    }
    std::error_code ec;
    fs::remove(out, ec);
    if (!run_with_limit({tool_, "export", in, "-o", out, "--game-folder", media_}, time_limit_)) return std::nullopt;
    std::ifstream f(out, std::ios::binary);
    std::string gif((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (gif.size() < 6 || gif.compare(0, 3, "GIF") != 0) return std::nullopt;
    store_.put_gif(id, gif);
    return gif;
}
