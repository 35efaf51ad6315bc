// Test support: the delivered programs started as a player or a shell starts
// them, in a folder and environment of the test's choosing, with their
// standard output and error kept.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct ProgramOptions {
    std::string folder;                                      // working folder; empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;   // set on top of the test's environment
    long open_files = 0;                                     // a limit on descriptors; 0: the test's own
    bool as_nobody = false;                                  // run as nobody when the test is root
};

class Program {
public:
    Program(const std::vector<std::string>& args, const ProgramOptions& options = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Waits up to seconds for the program to end: its wait status, or -1 when
    // it is still running (it is then killed, and a test has failed).
    int wait(double seconds);
    bool running();
    void signal(int sig);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string out_path_, err_path_;
};

// A whole run: start, wait, and the exit code (or 128 + the signal, as a shell says it).
struct ProgramResult {
    int code;
    std::string out, err;
};
ProgramResult run_and_wait(const std::vector<std::string>& args, const ProgramOptions& options = {},
                          double seconds = 60);

// A program found on PATH, as a shell finds it; empty when there is none.
std::string on_path(const char* name);

bool eventually_for(double seconds, bool (*done)(void*), void* data);
// Polls until done() is true or the seconds are up; true when it became so.
template <typename Done>
bool eventually(Done done, double seconds) {
    return eventually_for(seconds, [](void* d) { return (*static_cast<Done*>(d))(); }, &done);
}
