// skerrow-replay key: the player's key, shown, exported as one line of text
// and imported from one, so that one player is one player on every machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "core/files.h"
#include "install/game_folder.h"
#include "player_key.h"
#include "player_key_file.h"
#include "tool.h"

// Keeps one key per game folder: reads it, makes it, replaces it and prints it. folder_key is the
// way in that creates: only when read_key finds no file does it make the folder, draw a seed and
// hand it to write_key. run_key sends show and export through folder_key, while import parses the
// given line and calls read_key and write_key itself, so the old key is compared before it is
// replaced. Failures travel up as one line in why and reach standard error through refuse.
const char* const KEY_FILE = "Skerrow.key";

namespace {

// Compared before each append of at most 512 bytes, so no more than 4608 bytes are held however
// large the file is.
const size_t MAX_KEY_FILE_BYTES = 4096;

int refuse(const std::string& what) {
    fprintf(stderr, "skerrow-replay: %s\n", what.c_str());
    return EXIT_BAD_INPUT;
}

// Parents too, as the game makes its folder on its first start.
bool make_folder(const std::string& path) {
    // Makes each prefix in turn: for "/a/b" first "/a", then "/a/b". Starting at 1 keeps the empty
    // text before a leading slash away from mkdir.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/') continue;
        if (mkdir(path.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    // mkdir also gives EEXIST for a plain file of that name, so only stat settles that the path is
    // a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 1: read, 0: no file, -1: there but unreadable or not a key (why says which).
int read_key(const std::string& path, std::string& seed, std::string& why) {
    // With O_NOFOLLOW a symbolic link under this name fails to open and ends as -1, not as "no
    // file", so folder_key makes no key in its place.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;  // made there, when the folder can be
        why = path + ": cannot be read (" + failure_reason(errno) + ")";
        return -1;
    }
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= MAX_KEY_FILE_BYTES) text.append(buffer, (size_t)n);
    // Taken before close, which may set errno itself.
    const int error = errno;
    close(fd);
    if (n < 0) {
        why = path + ": cannot be read (" + failure_reason(error) + ")";
        return -1;
    }
    std::string reason;
    if (!player_key::parse_key_line(text, seed, reason)) {
        why = path + ": " + reason + "; move it away to make a new key, or import yours with --force";
        return -1;
    }
    return 1;
}

// Written whole or not at all: a new file of the owner's only, renamed over.
bool write_key(const std::string& folder, const std::string& seed, std::string& why) {
    const std::string path = folder + "/" + KEY_FILE;
    // The temporary file lies in the same folder because rename cannot cross file systems.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        why = folder + ": cannot hold the player's key (" + failure_reason(errno) + ")";
        return false;
    }
    const std::string line = player_key::key_line(seed);
    // A short write counts as a failure, and fsync comes before the rename so that the final name
    // never stands for bytes not yet handed to the disk.
    const bool written = fchmod(fd, 0600) == 0 && write(fd, line.data(), line.size()) == (ssize_t)line.size() &&
                         fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // If the writing went well, it was rename that failed and errno is still its own; either
        // way it is read before unlink can change it.
        const int e = written ? errno : error;
        unlink(temporary.c_str());
        why = path + ": cannot be written (" + failure_reason(e) + ")";
        return false;
    }
    // Syncing the folder makes the rename itself last. Its result is not checked, as the key is
    // already in place.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

std::string key_folder(const std::string& given) {
    return given.empty() ? player_game_folder() : given;
}

}  // namespace

bool folder_key(const std::string& folder, std::string& seed, std::string& why) {
    if (folder.empty()) {
        why = "no game folder: HOME and XDG_DATA_HOME are unset";
        return false;
    }
    const int got = read_key(folder + "/" + KEY_FILE, seed, why);
    if (got != 0) return got > 0;
    if (!make_folder(folder)) {
        why = folder + ": cannot hold the player's key (" + failure_reason(errno) + ")";
        return false;
    }
    if (!player_key::make_seed(seed)) {
        why = "no random numbers to make a key from";
        return false;
    }
    return write_key(folder, seed, why);
}

int run_key(const KeyOptions& o) {
    const std::string folder = key_folder(o.game_folder);
    if (o.action == "import") {
        std::string line = o.line;
        if (line.empty() && !std::getline(std::cin, line)) return refuse("no key line on standard input");
        std::string seed, why;
        if (!player_key::parse_key_line(line, seed, why)) return refuse(why);
        const std::string id = player_key::key_id(player_key::public_key(seed));
        if (folder.empty()) return refuse("no game folder: HOME and XDG_DATA_HOME are unset");
        std::string old;
        const int got = read_key(folder + "/" + KEY_FILE, old, why);
        if (got > 0 && old == seed) {
            printf("%s (already this folder's key)\n", id.c_str());
            return EXIT_OK;
        }
        // With --force a file that is there but cannot be read as a key (-1) is replaced as well.
        if (got != 0 && !o.force) {
            if (got > 0)
                return refuse(folder + "/" + KEY_FILE + " holds another key (" +
                              player_key::key_id(player_key::public_key(old)) +
                              "); --force replaces it, and that key is lost unless exported first");
            return refuse(why);
        }
        if (!make_folder(folder)) return refuse(folder + ": cannot hold the player's key (" + failure_reason(errno) + ")");
        if (!write_key(folder, seed, why)) return refuse(why);
        printf("%s\n", id.c_str());
        return EXIT_OK;
    }
    std::string seed, why;
    if (!folder_key(folder, seed, why)) return refuse(why);
    if (o.action == "export")
        fputs(player_key::key_line(seed).c_str(), stdout);
    else
        printf("%s\n", player_key::key_id(player_key::public_key(seed)).c_str());
    return EXIT_OK;
}
