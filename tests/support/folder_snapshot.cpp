// Folder snapshots and a standard error capture for the file tests.
#include "support/folder_snapshot.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/folder_lock.h"

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // The path is relative to the root, so only the lock file at the top is skipped; one of
        // the same name deeper down is kept.
        if (rel == GAME_FOLDER_LOCK_FILE) continue;
        // The status of the link itself is taken, or links would be recorded as their targets.
        // Only regular files are opened, as reading a fifo could block.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            all[rel] = "link to " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(st))
            all[rel] = bytes_of(it->path());
        else if (fs::is_directory(st))
            all[rel] = "folder";
        else
            all[rel] = "fifo or other";
    }
    return all;
}

std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string out;
    // The first pass finds removed and changed paths, the second those that exist only afterwards.
    for (const auto& [path, bytes] : before) {
        auto now = after.find(path);
        if (now == after.end())
            out += "  removed " + path + "\n";
        else if (now->second != bytes)
            out += "  changed " + path + " (" + std::to_string(bytes.size()) + " -> " +
                   std::to_string(now->second.size()) + " bytes)\n";
    }
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) out += "  new " + path + "\n";
    return out;
}

StderrCapture::StderrCapture() {
    // Text buffered before the capture must go to the old standard error, not into the file.
    fflush(stderr);
    saved_ = dup(2);
    char path[] = "/tmp/skerrow-stderr-XXXXXX";
    const int fd = mkstemp(path);
    path_ = path;
    dup2(fd, 2);
    close(fd);
}

std::string StderrCapture::text() {
    // saved_ also marks a capture still going on: the first call restores standard error and keeps
    // the text, and later ones, the destructor's among them, return or leave that text as it is.
    if (saved_ >= 0) {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        text_ = bytes_of(path_);
        unlink(path_.c_str());
    }
    return text_;
}
