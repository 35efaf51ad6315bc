// Test support: what a game folder holds, to compare before and after, and
// standard error caught while a game runs in the test's own process.
#pragma once
#include <filesystem>
#include <map>
#include <string>

std::string bytes_of(const std::filesystem::path& p);

// Every entry under the folder, links not followed: a file's bytes, a link's
// target, or what else it is. The lock file a running game holds at the top
// of its folder is left out: every start makes it.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// What changed from before to after, one line per path, for a failure message.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after);

// Standard error kept in a file until text() is asked for.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture() { text(); }
    std::string text();

private:
    int saved_ = -1;
    std::string path_, text_;
};
