// The verifier pool with real processes: workers that crash or hang are
// replaced, a full pool says busy at once, and the board's own worker gives
// the figures the game plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/verify.h"
#include "support/board_support.h"
#include "verifier.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
// The figures the game plays for each stored replay: frames to its game over.
const int64_t PLAYED_FRAMES[3] = {2109, 2339, 2446};

// The processes this test process has started, from /proc.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return found;
    while (dirent* t = readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        std::istringstream list(read_bytes(std::string("/proc/self/task/") + t->d_name + "/children"));
        pid_t pid;
        while (list >> pid) found.push_back(pid);
    }
    closedir(tasks);
    return found;
}

TEST(VerifierPool, WorkersThatCrashHangOrCannotStartFailAndAreReplaced) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
    };
    // Each ends at the end of its input, as a worker does, so that the
    // pool's end need not wait for a minute of sleep.
    const Case cases[] = {
        {"exits at once", {"/bin/sh", "-c", "exit 3"}},
        {"hangs", {"/bin/sh", "-c", "read x && exec sleep 60"}},
        {"answers nonsense", {"/bin/sh", "-c", "echo nonsense >&3; read x && exec sleep 60"}},
        {"is no program", {"/nonexistent/worker"}},
    };
    for (const Case& c : cases) {
        VerifierPool pool(c.command, 1, 0, milliseconds(500));
        for (int attempt = 1; attempt <= 2; attempt++) {
            const Verdict v = pool.verify(genuine_replay(0));
            EXPECT_EQ(v.kind, Verdict::FAILED) << c.what;
            EXPECT_EQ(pool.replaced(), attempt) << c.what;
        }
    }
}

// Stopping the board must not wait on a worker that ignores the end of its
// input: it gets one verification's time, then it is killed.
TEST(VerifierPool, AWorkerThatDoesNotLeaveIsKilledWhenThePoolEnds) {
    const auto started = std::chrono::steady_clock::now();
    {
        VerifierPool pool({"/bin/sh", "-c", "exec sleep 60"}, 2, 0, milliseconds(300));
        EXPECT_EQ(children().size(), 2u);
    }
    EXPECT_TRUE(children().empty());
    // Far below the worker's own minute: the pool did not wait it out.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count(), 30000);
}

TEST(VerifierPool, RealWorkersGiveTheGamesFigures) {
    VerifierPool pool({BOARD, "--verify-worker"}, 2, 4, seconds(60));
    for (int which = 0; which < 3; which++) {
        const Verdict v = pool.verify(genuine_replay(which));
        ASSERT_EQ(v.kind, Verdict::DONE);
        EXPECT_EQ(v.status, VERIFY_OK);
        EXPECT_EQ(v.score, GENUINE_REPLAYS[which].score);
        EXPECT_EQ(v.lines, GENUINE_REPLAYS[which].lines);
        EXPECT_EQ(v.frames, PLAYED_FRAMES[which]);
    }
    std::string raised = genuine_replay(1);
    put_le32(raised, 8, le32(raised, 8) + 1);
    const Verdict mismatch = pool.verify(raised);
    EXPECT_EQ(mismatch.kind, Verdict::DONE);
    EXPECT_EQ(mismatch.status, VERIFY_MISMATCH);
    EXPECT_EQ(mismatch.score, GENUINE_REPLAYS[1].score);

    // The header and the first of its two blocks.
    const Verdict cut = pool.verify(genuine_replay(0).substr(0, 52 + 1000));
    EXPECT_EQ(cut.kind, Verdict::DONE);
    EXPECT_EQ(cut.status, VERIFY_INCOMPLETE);
    EXPECT_GT(cut.frames, 0);
    EXPECT_LT(cut.frames, PLAYED_FRAMES[0]);

    const Verdict junk = pool.verify(std::string(3000, '\x7f'));
    EXPECT_EQ(junk.kind, Verdict::DONE);
    EXPECT_EQ(junk.status, VERIFY_UNPLAYABLE);
    EXPECT_EQ(pool.replaced(), 0);

    // A replay after those plays as if it were the first: no state carried over.
    const Verdict again = pool.verify(genuine_replay(0));
    EXPECT_EQ(again.status, VERIFY_OK);
    EXPECT_EQ(again.frames, PLAYED_FRAMES[0]);
}

TEST(VerifierPool, AKilledRealWorkerIsReplacedAndTheNextReplayVerifies) {
    VerifierPool pool({BOARD, "--verify-worker"}, 1, 0, seconds(60));
    ASSERT_EQ(pool.verify(genuine_replay(0)).status, VERIFY_OK);
    const std::vector<pid_t> workers = children();
    ASSERT_EQ(workers.size(), 1u);
    kill(workers[0], SIGKILL);
    EXPECT_EQ(pool.verify(genuine_replay(0)).kind, Verdict::FAILED);
    EXPECT_EQ(pool.replaced(), 1);
    const std::vector<pid_t> now = children();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], workers[0]);
    const Verdict v = pool.verify(genuine_replay(1));
    ASSERT_EQ(v.kind, Verdict::DONE);
    EXPECT_EQ(v.status, VERIFY_OK);
    EXPECT_EQ(v.score, GENUINE_REPLAYS[1].score);
}

TEST(VerifierPool, AFullPoolIsBusyAtOnceAndFreeAgainAfter) {
    // One worker, no queue: while it hangs on one replay, another is refused.
    VerifierPool pool({"/bin/sh", "-c", "read x && exec sleep 60"}, 1, 0, seconds(3));
    Verdict first;
    std::thread hung([&] { first = pool.verify("first"); });
    std::this_thread::sleep_for(milliseconds(500));
    const Verdict second = pool.verify("second");
    EXPECT_EQ(second.kind, Verdict::BUSY);
    hung.join();
    EXPECT_EQ(first.kind, Verdict::FAILED);
    // The slot is free again: the next one is taken (and fails the same way).
    EXPECT_EQ(pool.verify("third").kind, Verdict::FAILED);
    EXPECT_EQ(pool.replaced(), 2);
}

}  // namespace
