// The verifier pool and its worker processes.
#include "verifier.h"
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
// A worker's whole address space: about 60 MB with the game set up, and room
// for the largest replay a worker reads besides; far below what could hurt
// the machine.
const rlim_t WORKER_MEMORY_BYTES = 512u << 20;
// Generous: the pool's own time limit replaces a slow worker long before.
const rlim_t WORKER_CPU_SECONDS = 300;
// Standard input, output and error and the answers, and no more.
const rlim_t WORKER_FILES = 4;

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

bool limit(int resource, rlim_t value) {
    const rlimit r = {value, value};
    return setrlimit(resource, &r) == 0;
}

// What a worker may still do once the game is set up: read replays on
// standard input, write answers (and the game's silenced output), and manage
// its memory; a verification makes no other call (traced). Anything else,
// opening a file, a socket, starting a program, kills it on the spot, and the
// pool replaces it.
bool enter_sandbox() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if ((WORKER_ADDRESS_SPACE_LIMITED && !limit(RLIMIT_AS, WORKER_MEMORY_BYTES)) || !limit(RLIMIT_CPU, WORKER_CPU_SECONDS) ||
        !limit(RLIMIT_NOFILE, WORKER_FILES) || !limit(RLIMIT_FSIZE, 0) || !limit(RLIMIT_CORE, 0))
        return false;
    // Not enforced for root, but no harm where it is.
    limit(RLIMIT_NPROC, 0);

    scmp_filter_ctx f = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!f) return false;
    const uint64_t exec = PROT_EXEC;
    bool ok = seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(read), 1, SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, ANSWER_FD)) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(brk), 0) == 0 &&
              // Memory to read and write, never to run.
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, exec, 0)) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(munmap), 0) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(mremap), 0) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(madvise), 1, SCMP_A2(SCMP_CMP_EQ, MADV_DONTNEED)) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(rt_sigreturn), 0) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(exit), 0) == 0 &&
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(exit_group), 0) == 0 &&
              // The C library's exit handlers wake waiters that are never there.
              seccomp_rule_add(f, SCMP_ACT_ALLOW, SCMP_SYS(futex), 0) == 0 &&
              // Every thread, should the game ever start one before this.
              seccomp_attr_set(f, SCMP_FLTATR_CTL_TSYNC, 1) == 0 && seccomp_load(f) == 0;
    seccomp_release(f);
    return ok;
}

// Tests prove the sandbox by asking a worker to break out of it: it then
// tries the forbidden call with each replay, and answers as usual when the
// call was let through. The benchmark asks for a worker without the sandbox,
// to weigh what it costs. Read once, before the sandbox is up.
enum class Escape { NONE, OPEN, SOCKET, EXEC, UNSANDBOXED };

Escape escape_from_environment() {
    const char* e = getenv("SKERROW_VERIFY_WORKER_TEST");
    if (!e) return Escape::NONE;
    if (strcmp(e, "open") == 0) return Escape::OPEN;
    if (strcmp(e, "socket") == 0) return Escape::SOCKET;
    if (strcmp(e, "exec") == 0) return Escape::EXEC;
    if (strcmp(e, "unsandboxed") == 0) return Escape::UNSANDBOXED;
    return Escape::NONE;
}

void try_escape(Escape e) {
    switch (e) {
    case Escape::OPEN: {
        const int fd = open("/proc/self/status", O_RDONLY);
        if (fd >= 0) close(fd);
        break;
    }
    case Escape::SOCKET: {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0) close(fd);
        break;
    }
    case Escape::EXEC: {
        char* const args[] = {(char*)"/nonexistent/program", nullptr};
        execve(args[0], args, environ);
        break;
    }
    case Escape::NONE:
    case Escape::UNSANDBOXED: break;
    }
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

int VerifierPool::alive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Slot& s : slots_) {
        if (s.pid <= 0) continue;
        char path[64], state = 0;
        snprintf(path, sizeof path, "/proc/%d/stat", (int)s.pid);
        if (FILE* f = fopen(path, "r")) {
            // "pid (comm) S ...": the state follows the last parenthesis.
            char line[512];
            const size_t got = fread(line, 1, sizeof line - 1, f);
            fclose(f);
            line[got] = 0;
            if (const char* close = strrchr(line, ')')) state = close[1] == ' ' ? close[2] : 0;
        }
        if (state && state != 'Z' && state != 'X') n++;
    }
    return n;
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
    const Escape escape = escape_from_environment();
    if (headless_startup() != 0) return 1;
    if (escape != Escape::UNSANDBOXED && !enter_sandbox()) return 1;
    std::string replay;
    for (;;) {
        uint8_t length[4];
        if (!read_all(STDIN_FILENO, length, 4)) return 0;
        const uint32_t n = (uint32_t)length[0] | (uint32_t)length[1] << 8 | (uint32_t)length[2] << 16 |
                           (uint32_t)length[3] << 24;
        if (n > MAX_REPLAY_BYTES) return 1;
        replay.resize(n);
        if (n && !read_all(STDIN_FILENO, replay.data(), n)) return 1;
        try_escape(escape);
        const VerifyResult r = verify_replay_bytes(replay);
        char answer[96];
        const int len = snprintf(answer, sizeof answer, "%d %u %d %lld %lld\n", (int)r.status, (unsigned)r.score,
                                 (int)r.lines, (long long)r.frames, (long long)r.control_frames);
        if (!write_all(ANSWER_FD, answer, (size_t)len)) return 1;
    }
}
