// The game folder's lock file and its hand-over from launcher to game.
#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

const char* const GAME_FOLDER_LOCK_FILE = "Skerrow.lock";
const char* const GAME_FOLDER_LOCK_FD_VARIABLE = "SKERROW_LOCK_FD";

namespace {

// The process id the holder wrote into the lock file; 0 when unknown.
int lock_holder(int fd) {
    char text[24] = {};
    if (pread(fd, text, sizeof text - 1, 0) <= 0) return 0;
    const long pid = strtol(text, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? (int)pid : 0;
}

// The descriptor a launcher passed down, when it holds the lock of this very file.
int inherited_lock(const std::string& path) {
    const char* given = getenv(GAME_FOLDER_LOCK_FD_VARIABLE);
    if (!given) return -1;
    char* end = nullptr;
    const long fd = strtol(given, &end, 10);
    const bool number = *given && !*end && fd > STDERR_FILENO && fd <= INT_MAX;
    // Never handed on to what the game starts.
    unsetenv(GAME_FOLDER_LOCK_FD_VARIABLE);
    struct stat held, named;
    if (!number || fstat((int)fd, &held) != 0 || lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return -1;
    // Succeeds at once when the descriptor's open file already holds the lock.
    if (flock((int)fd, LOCK_EX | LOCK_NB) != 0) return -1;
    fcntl((int)fd, F_SETFD, FD_CLOEXEC);
    return (int)fd;
}

int open_lock_file(const std::string& path) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    // A link put in its place is removed, never followed.
    if (fd < 0 && errno == ELOOP && unlink(path.c_str()) == 0) fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    // A read-only folder can still be locked through the file a run left there.
    if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

int lock_game_folder(const char* folder, int* holder) {
    if (holder) *holder = 0;
    const std::string path = std::string(folder) + "/" + GAME_FOLDER_LOCK_FILE;
    int fd = inherited_lock(path);
    if (fd >= 0) return fd;
    fd = open_lock_file(path);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (holder && err == EWOULDBLOCK) *holder = lock_holder(fd);
        close(fd);
        errno = err;
        return -1;
    }
    // For the line a second copy gives; a lock file that cannot say who holds it still locks.
    char text[24];
    const int n = snprintf(text, sizeof text, "%d\n", (int)getpid());
    const bool said = ftruncate(fd, 0) == 0 && pwrite(fd, text, (size_t)n, 0) == n;
    (void)said;
    return fd;
}

void unlock_game_folder(int fd) {
    if (fd >= 0) close(fd);
}
