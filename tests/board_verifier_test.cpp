// The verifier pool with real processes: workers that crash or hang are
// replaced, a full pool says busy at once, and the board's own worker gives
// the figures the game plays from inside its sandbox, which kills it for
// any call a verification does not make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/verify.h"
#include "board.h"
#include "process.h"
#include "support/board_support.h"
#include "support/game_fixture.h"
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

// The lines of /proc/PID/FILE that start with the key, e.g. "Seccomp:".
std::string proc_line(pid_t pid, const char* file, const std::string& key) {
    std::istringstream lines(read_bytes("/proc/" + std::to_string(pid) + "/" + file));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key, 0) == 0) return line;
    return "";
}

const char* const ESCAPE = "SKERROW_VERIFY_WORKER_TEST";

// One real worker, started by hand with the escape asked for and sent one
// replay: its answer (empty when none came) and how it ended.
struct WorkerEnd {
    std::string answer;
    int status = 0;
};

WorkerEnd run_one_worker(const char* escape, const std::string& replay) {
    WorkerEnd end;
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return end;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from[1], 3);
    setenv(ESCAPE, escape, 1);
    const pid_t pid = spawn_program({BOARD, "--verify-worker"}, &actions);
    unsetenv(ESCAPE);
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    std::string message(4, '\0');
    put_le32(message, 0, (uint32_t)replay.size());
    message += replay;
    signal(SIGPIPE, SIG_IGN);
    if (write(to[1], message.data(), message.size()) != (ssize_t)message.size()) ADD_FAILURE() << "not sent";
    char buffer[128];
    ssize_t n;
    while ((n = read(from[0], buffer, sizeof buffer)) > 0) {
        end.answer.append(buffer, (size_t)n);
        if (end.answer.back() == '\n') break;
    }
    close(to[1]);  // a worker leaves at the end of its input
    close(from[0]);
    waitpid(pid, &end.status, 0);
    return end;
}

TEST(VerifierSandbox, AWorkerThatReachesOutOfItsSandboxIsKilledAndTheBoardGoesOn) {
    // Without the sandbox, each attempt fails or succeeds quietly and the
    // worker answers: the game never gets to call these.
    const WorkerEnd free_worker = run_one_worker("unsandboxed", genuine_replay(0));
    EXPECT_EQ(free_worker.answer, "0 1718 627 2109 2048\n");
    EXPECT_TRUE(WIFEXITED(free_worker.status) && WEXITSTATUS(free_worker.status) == 0);

    for (const char* escape : {"open", "socket", "exec"}) {
        SCOPED_TRACE(escape);
        const WorkerEnd end = run_one_worker(escape, genuine_replay(0));
        EXPECT_EQ(end.answer, "");
        ASSERT_TRUE(WIFSIGNALED(end.status)) << "status " << end.status;
        EXPECT_EQ(WTERMSIG(end.status), SIGSYS);

        // Through the pool and the board: the upload fails as for a crash
        // (503, try later), the worker is replaced by one without the
        // escape, and that one works.
        setenv(ESCAPE, escape, 1);
        VerifierPool pool({BOARD, "--verify-worker"}, 1, 0, seconds(60));
        unsetenv(ESCAPE);
        TempFolder folder;
        std::unique_ptr<Store> store = open_sqlite_store(folder.path() + "/board.sqlite");
        Verdict seen;
        Board board(
            *store, [&](const std::string& r) { return seen = pool.verify(r); }, [] { return (int64_t)0; });
        const Reply failed = board.upload(genuine_replay(1));
        EXPECT_EQ(seen.kind, Verdict::FAILED);
        EXPECT_EQ(failed.status, 503);
        EXPECT_TRUE(failed.retry_later);
        EXPECT_EQ(pool.replaced(), 1);
        EXPECT_EQ(board.upload(genuine_replay(1)).status, 201);
        EXPECT_EQ(seen.kind, Verdict::DONE);
        EXPECT_EQ(seen.score, GENUINE_REPLAYS[1].score);
    }
}

TEST(VerifierSandbox, RealWorkersVerifyInsideTheSandboxAndItsLimits) {
    VerifierPool pool({BOARD, "--verify-worker"}, 1, 0, seconds(60));
    for (int which = 0; which < 3; which++) {
        const Verdict v = pool.verify(genuine_replay(which));
        ASSERT_EQ(v.kind, Verdict::DONE);
        EXPECT_EQ(v.status, VERIFY_OK);
        EXPECT_EQ(v.frames, PLAYED_FRAMES[which]);
        EXPECT_GT(v.control_frames, 0);
        EXPECT_LE(v.control_frames, v.frames);
    }
    const std::vector<pid_t> workers = children();
    ASSERT_EQ(workers.size(), 1u);
    const pid_t w = workers[0];
    EXPECT_EQ(proc_line(w, "status", "Seccomp:"), "Seccomp:\t2") << "a filter, not strict mode";
    EXPECT_EQ(proc_line(w, "status", "NoNewPrivs:"), "NoNewPrivs:\t1");
    struct Limit {
        const char* name;
        const char* value;
    };
    for (const Limit& l : {Limit{"Max address space", WORKER_ADDRESS_SPACE_LIMITED ? "536870912" : "unlimited"},
                           Limit{"Max file size", "0"},
                           Limit{"Max open files", "4"}, Limit{"Max cpu time", "300"}}) {
        std::istringstream words(proc_line(w, "limits", l.name).substr(std::string(l.name).size()));
        std::string soft, hard;
        words >> soft >> hard;
        EXPECT_EQ(soft, l.value) << l.name;
        EXPECT_EQ(hard, l.value) << l.name;
    }
    EXPECT_EQ(pool.replaced(), 0);
}

}  // namespace
