// Regular-file opens, exclusive temporaries and whole-file replacement.
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const int COPY_CHUNK_BYTES = 4096;
// As many links as the system itself follows in one name.
const int MAX_LINKS_FOLLOWED = 40;

std::string player_folder;

// Where folder resolves to, with a trailing slash; empty when it cannot be resolved.
std::string resolved_folder(const char* folder) {
    char* real = realpath(folder, nullptr);
    if (!real) return "";
    std::string r = real;
    free(real);
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

FILE* open_noted(const char* path, const char* inside) {
    const char* why = nullptr;
    FILE* f = open_regular(path, &why, inside);
    if (f || errno == ENOENT) return f;
    const int err = errno;
    // The menus read the tables again on every page: one line per file is enough.
    static std::set<std::string> noted;
    if (noted.insert(std::string(path) + '\n' + why).second) {
        fprintf(stderr, "%s: %s: %s, passed over\n", program_invocation_short_name, path, why);
        fflush(stderr);
    }
    errno = err;
    return nullptr;
}

// For a folder whose absolute name is too long for the system to resolve: the
// relative path's components taken from the folder one by one, each link's
// target in their place, "inside" while no ".." climbs above the folder. A link
// to an absolute name cannot lead into such a folder: that name would be too long.
int relative_path_inside(const char* path) {
    std::vector<std::string> pending, done;
    const auto push_parts = [&](const std::string& p) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= p.size()) {
            const size_t end = std::min(p.find('/', start), p.size());
            if (end > start) parts.push_back(p.substr(start, end - start));
            start = end + 1;
        }
        pending.insert(pending.begin(), parts.begin(), parts.end());
    };
    push_parts(path);
    for (int links = 0; !pending.empty();) {
        const std::string part = pending.front();
        pending.erase(pending.begin());
        if (part == ".") continue;
        if (part == "..") {
            if (done.empty()) return 0;
            done.pop_back();
            continue;
        }
        done.push_back(part);
        std::string so_far;
        for (const std::string& d : done) so_far += (so_far.empty() ? "" : "/") + d;
        struct stat st;
        if (lstat(so_far.c_str(), &st) != 0) return errno == ENOENT ? 1 : 0;
        if (!S_ISLNK(st.st_mode)) continue;
        char target[PATH_MAX];
        const ssize_t n = readlink(so_far.c_str(), target, sizeof target - 1);
        if (n <= 0 || ++links > MAX_LINKS_FOLLOWED) return 0;
        target[n] = '\0';
        if (target[0] == '/') return 0;
        done.pop_back();
        push_parts(target);
    }
    return 1;
}

}  // namespace

void set_player_folder(const char* folder) { player_folder = folder ? folder : ""; }

int path_inside(const char* path, const char* folder) {
    const bool from_here = strcmp(folder, ".") == 0 && path[0] != '/';
    const std::string base = resolved_folder(folder);
    if (base.empty() && errno == ENAMETOOLONG && from_here) return relative_path_inside(path);
    char* real = realpath(path, nullptr);
    if (!real && errno == ENAMETOOLONG && from_here) return relative_path_inside(path);
    if (!real) return errno == ENOENT ? 1 : 0;
    const bool inside = !base.empty() && strncmp(real, base.c_str(), base.size()) == 0;
    free(real);
    return inside ? 1 : 0;
}

FILE* open_regular(const char* path, const char** why, const char* inside) {
    const char* reason = nullptr;
    int err = 0;
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        err = errno;
    } else if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
        reason = "is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
        reason = "is not a regular file";
    } else if (inside && inside[0] && !path_inside(path, inside)) {
        err = EXDEV;
        reason = "leads out of the game folder";
    }
    if (err == 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        FILE* f = fdopen(fd, "rb");
        if (f) return f;
        err = errno;
    }
    if (fd >= 0) close(fd);
    if (why) *why = reason ? reason : strerror(err);
    errno = err;
    return nullptr;
}

FILE* open_player_file(const char* path) {
    // The game names its own files relative to its folder; a path from anywhere
    // else was named on purpose by a tool.
    return open_noted(path, path[0] == '/' ? nullptr : player_folder.c_str());
}

FILE* open_media_file(const char* path) { return open_noted(path, nullptr); }

int create_temp_file(const char* temp) {
    // unlink removes a link itself, never what it points at; a folder stays
    // and makes the exclusive create below fail.
    if (unlink(temp) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) return -1;
    return open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int finish_temp_file(FILE* f) {
    int err = 0;
    if (fflush(f) != 0 || ferror(f)) err = errno ? errno : EIO;
    // Synced before the rename, so a power cut cannot put a short file in the old one's place.
    if (!err && fsync(fileno(f)) != 0 && errno != EINVAL) err = errno;
    if (fclose(f) != 0 && !err) err = errno;
    errno = err;
    return err ? 0 : 1;
}

int copy_file(const char* source, const char* destination) {
    FILE* in = open_regular(source);
    if (!in) return 0;
    const int fd = create_temp_file(destination);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        const int err = errno;
        if (fd >= 0) {
            close(fd);
            unlink(destination);
        }
        fclose(in);
        errno = err;
        return 0;
    }
    char chunk[COPY_CHUNK_BYTES];
    int err = 0;
    size_t got;
    errno = 0;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (fwrite(chunk, 1, got, out) != got) {
            err = errno ? errno : EIO;
            break;
        }
    }
    if (!err && ferror(in)) err = errno ? errno : EIO;
    fclose(in);
    if (!finish_temp_file(out) && !err) err = errno;
    if (err) {
        unlink(destination);
        errno = err;
        return 0;
    }
    return 1;
}

int write_file_atomic(const char* path, const void* data, size_t size) {
    const std::string tmp = std::string(path) + ".tmp";
    const int fd = create_temp_file(tmp.c_str());
    if (fd < 0) return 0;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        close(fd);
        unlink(tmp.c_str());
        errno = err;
        return 0;
    }
    int err = fwrite(data, 1, size, f) == size ? 0 : (errno ? errno : EIO);
    if (!finish_temp_file(f) && !err) err = errno;
    if (!err) {
        kill_point("atomic-write");
        if (rename(tmp.c_str(), path) != 0) err = errno;
    }
    if (err) {
        unlink(tmp.c_str());
        errno = err;
        return 0;
    }
    return 1;
}

const char* failure_reason(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT: return "disk full";
    case EROFS: return "read-only";
    case EACCES:
    case EPERM: return "not allowed";
    case EISDIR: return "a folder is in the way";
    case EEXIST:
    case ELOOP: return "something is in the way";
    case ENOENT:
    case ENOTDIR: return "no such folder";
    case EBUSY: return "in use";
    case EIO: return "input/output error";
    default: return strerror(err);
    }
}

void kill_point(const char* where) {
    const char* at = getenv("SKERROW_KILL_AT");
    if (!at) return;
    const size_t length = strlen(where);
    if (strncmp(at, where, length) != 0 || (at[length] != '\0' && at[length] != ':')) return;
    static int passed = 0;
    const int times = at[length] == ':' ? atoi(at + length + 1) : 1;
    if (++passed >= times) raise(SIGKILL);
}
