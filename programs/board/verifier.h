// Replays verified by a bounded pool of worker processes: the game keeps its
// state in globals, so each verification needs a game of its own. A worker
// that crashes or runs too long is replaced; a full queue is refused at once.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct Verdict {
    enum Kind { DONE, BUSY, FAILED } kind = FAILED;
    int status = -1;  // a VerifyStatus when DONE
    uint32_t score = 0;
    int32_t lines = 0;
    int64_t frames = 0;
    int64_t control_frames = 0;  // recorded frames the game read: where the game's identity ends
};

// AddressSanitizer reserves terabytes of address space for its shadow, so a
// worker built with it cannot live under a limit on its address space.
#if defined(__SANITIZE_ADDRESS__)
const bool WORKER_ADDRESS_SPACE_LIMITED = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool WORKER_ADDRESS_SPACE_LIMITED = false;
#else
const bool WORKER_ADDRESS_SPACE_LIMITED = true;
#endif
#else
const bool WORKER_ADDRESS_SPACE_LIMITED = true;
#endif

class VerifierPool {
public:
    // command: the program and arguments that run one worker (see
    // run_verify_worker). queue: how many uploads may wait beyond the workers.
    VerifierPool(std::vector<std::string> command, int workers, int queue, std::chrono::milliseconds time_limit);
    ~VerifierPool();
    VerifierPool(const VerifierPool&) = delete;
    VerifierPool& operator=(const VerifierPool&) = delete;

    Verdict verify(const std::string& replay);
    // Workers replaced after a crash or a time-out, since the start.
    int64_t replaced() const;
    // Workers running now: started and not ended (a zombie is not running).
    int alive() const;

private:
    struct Slot {
        pid_t pid = -1;
        int to = -1;    // requests
        int from = -1;  // answers
        bool busy = false;
    };
    bool start(Slot& s);
    void stop(Slot& s, bool kill_it);
    bool exchange(Slot& s, const std::string& replay, Verdict& v);

    std::vector<std::string> command_;
    std::chrono::milliseconds time_limit_;
    int capacity_;
    std::vector<Slot> slots_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int admitted_ = 0;
    int64_t replaced_ = 0;
};

// The worker's side: reads replays from standard input (a 4-byte little-endian
// length, then the bytes) and answers each on file descriptor 3 with one line
// "status score lines frames control_frames". Returns the process exit status.
int run_verify_worker();
