// The verifier pool and its worker processes.
#include "verifier.h"
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/headless.h"
#include "app/verify.h"

extern char** environ;

namespace {

const int ANSWER_FD = 3;
const int WORKER_NICENESS = 5;
const uint32_t MAX_REPLAY_BYTES = 64u << 20;

bool write_all(int fd, const void* data, size_t n) {
    const char* p = (const char*)data;
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool read_all(int fd, void* data, size_t n) {
    char* p = (char*)data;
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

}  // namespace

VerifierPool::VerifierPool(std::vector<std::string> command, int workers, int queue,
                           std::chrono::milliseconds time_limit)
    : command_(std::move(command)), time_limit_(time_limit), capacity_(workers + queue), slots_((size_t)workers) {
    // A worker that dies makes its pipe fail; that is handled, not a signal.
    signal(SIGPIPE, SIG_IGN);
    for (Slot& s : slots_) start(s);
}

VerifierPool::~VerifierPool() {
    for (Slot& s : slots_) stop(s, false);
}

int64_t VerifierPool::replaced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replaced_;
}

bool VerifierPool::start(Slot& s) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0) return false;
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from[1], ANSWER_FD);
    const pid_t pid = spawn_program(command_, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    if (pid < 0) {
        close(to[1]);
        close(from[0]);
        return false;
    }
    s.pid = pid;
    s.to = to[1];
    s.from = from[0];
    return true;
}

void VerifierPool::stop(Slot& s, bool kill_it) {
    if (s.to >= 0) close(s.to);  // a worker ends at the end of its input
    if (s.from >= 0) close(s.from);
    if (s.pid > 0) {
        if (kill_it) kill(s.pid, SIGKILL);
        // A worker that does not leave at the end of its input gets as long as
        // one verification may take, so stopping the board never hangs on it.
        int status;
        wait_or_kill(s.pid, std::chrono::steady_clock::now() + time_limit_, status);
    }
    s = Slot{};
}

bool VerifierPool::exchange(Slot& s, const std::string& replay, Verdict& v) {
    if (s.pid <= 0 && !start(s)) return false;
    uint8_t length[4];
    const uint32_t n = (uint32_t)replay.size();
    for (int i = 0; i < 4; i++) length[i] = (uint8_t)(n >> (8 * i));
    if (!write_all(s.to, length, 4) || !write_all(s.to, replay.data(), replay.size())) return false;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {s.from, POLLIN, 0};
        const int ready = poll(&p, 1, (int)left.count());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[128];
        const ssize_t r = read(s.from, buffer, sizeof buffer);
        if (r <= 0) return false;
        line.append(buffer, (size_t)r);
        if (line.size() > 256) return false;
    }
    long long frames = 0, control_frames = 0;
    unsigned score = 0;
    int status = -1, lines = 0;
    if (sscanf(line.c_str(), "%d %u %d %lld %lld", &status, &score, &lines, &frames, &control_frames) != 5)
        return false;
    v.kind = Verdict::DONE;
    v.status = status;
    v.score = score;
    v.lines = lines;
    v.frames = frames;
    v.control_frames = control_frames;
    return true;
}

Verdict VerifierPool::verify(const std::string& replay) {
    Slot* slot = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (admitted_ >= capacity_) return Verdict{Verdict::BUSY};
        admitted_++;
        idle_.wait(lock, [&] {
            for (Slot& s : slots_)
                if (!s.busy) return true;
            return false;
        });
        for (Slot& s : slots_)
            if (!s.busy) {
                slot = &s;
                break;
            }
        slot->busy = true;
    }
    Verdict v;
    const bool answered = exchange(*slot, replay, v);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answered) {
        // Crashed, stuck or unable to start: a fresh worker takes its place.
        stop(*slot, true);
        start(*slot);
        replaced_++;
        v = Verdict{Verdict::FAILED};
    }
    slot->busy = false;
    admitted_--;
    idle_.notify_one();
    return v;
}

int run_verify_worker() {
    // Pages come first: a reader waits for no replay being played.
    if (setpriority(PRIO_PROCESS, 0, WORKER_NICENESS) != 0) {
    }
    // Nothing but answers may reach the server: the game's own output goes nowhere.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    if (headless_startup() != 0) return 1;
    std::string replay;
    for (;;) {
        uint8_t length[4];
        if (!read_all(STDIN_FILENO, length, 4)) return 0;
        const uint32_t n = (uint32_t)length[0] | (uint32_t)length[1] << 8 | (uint32_t)length[2] << 16 |
                           (uint32_t)length[3] << 24;
        if (n > MAX_REPLAY_BYTES) return 1;
        replay.resize(n);
        if (n && !read_all(STDIN_FILENO, replay.data(), n)) return 1;
        const VerifyResult r = verify_replay_bytes(replay);
        char answer[96];
        const int len = snprintf(answer, sizeof answer, "%d %u %d %lld %lld\n", (int)r.status, (unsigned)r.score,
                                 (int)r.lines, (long long)r.frames, (long long)r.control_frames);
        if (!write_all(ANSWER_FD, answer, (size_t)len)) return 1;
    }
}
