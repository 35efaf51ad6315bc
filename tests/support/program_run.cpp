// Starting the delivered programs from tests.
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/folder_snapshot.h"

namespace {

// mkstemp creates the file as well as naming it, so the child can open it without O_CREAT.
std::string temp_file(const char* what) {
    std::string path = std::string("/tmp/skerrow-") + what + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

}  // namespace

// The parent returns straight after fork, so a failed start shows only later, as an exit code: 126
// when a preparing step failed, 127 when execv did. The child leaves with _exit, which skips the
// test's own exit handlers.
Program::Program(const std::vector<std::string>& args, const ProgramOptions& o)
    : out_path_(temp_file("out")), err_path_(temp_file("err")) {
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ != 0) return;
    if (!o.folder.empty() && chdir(o.folder.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : o.env) setenv(name.c_str(), value.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Nothing of the test's own (a game's lock, a board's sockets) goes with it.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    // Set after the files above are opened, so a low limit hits the program and not this
    // preparation.
    if (o.open_files > 0) {
        const rlimit limit = {(rlim_t)o.open_files, (rlim_t)o.open_files};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    // The group must change first: once the user is nobody, the right to change it is gone.
    if (o.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

Program::~Program() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

// status_ stays -1 until waitpid has collected the child. That can happen only once, so later
// calls must return before asking again.
bool Program::running() {
    if (pid_ <= 0 || status_ != -1) return false;
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) return false;
    status_ = -1;
    return true;
}

int Program::wait(double seconds) {
    eventually([&] { return !running(); }, seconds);
    // After the kill, status_ holds the signal's status although -1 is returned, so the destructor
    // finds nothing left to stop.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        return -1;
    }
    return status_;
}

void Program::signal(int sig) {
    if (running()) kill(pid_, sig);
}

std::string Program::out() const { return bytes_of(out_path_); }
std::string Program::err() const { return bytes_of(err_path_); }

std::string on_path(const char* name) {
    const char* path = getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    // With "/a:/b" the first colon is at 2, giving "/a/name"; at becomes 3, the end 5 stands in
    // for a colon and gives "/b/name", and at 6 ends the loop.
    for (size_t at = 0; at <= folders.size();) {
        const size_t colon = std::min(folders.find(':', at), folders.size());
        const std::string candidate = folders.substr(at, colon - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return "";
}

ProgramResult run_and_wait(const std::vector<std::string>& args, const ProgramOptions& options, double seconds) {
    Program p(args, options);
    const int status = p.wait(seconds);
    // An exit with 3 gives 3, and a death by SIGKILL (9) gives 137. -1 also covers a fork that
    // failed.
    const int code = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, p.out(), p.err()};
}

// The condition is asked before the clock, so it is tried once even with 0 seconds.
bool eventually_for(double seconds, bool (*done)(void*), void* data) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done(data)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
