// skerrow-replay export: a replay as an animated GIF, or one frame as a PNG.
// The output is written beside its final name and renamed into place only
// when complete, so a failure or an interrupt never leaves half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "animation.h"
#include "png_writer.h"
#include "screen_pixels.h"
#include "session.h"
#include "install/game_folder.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

const int SCREEN_W = 320, SCREEN_H = 240;

// The unfinished file, for the interrupt handler to remove.
char pending_path[4096];

void remove_pending_and_die(int sig) {
    if (pending_path[0]) unlink(pending_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds the temporary output from creation to rename, removing it otherwise.
class PendingFile {
public:
    explicit PendingFile(const std::string& final_path) : final_(final_path) {
        // A name of its own, made here: two exports to one name never share a temporary.
        std::string name = final_path + ".XXXXXX.tmp";
        const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd >= 0) {
            // As any new file of the user's, not mkstemp's private one.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            close(fd);
        }
        temp_ = fd >= 0 ? name : final_path + ".tmp";
        snprintf(pending_path, sizeof pending_path, "%s", temp_.c_str());
        signal(SIGINT, remove_pending_and_die);
        signal(SIGTERM, remove_pending_and_die);
        signal(SIGHUP, remove_pending_and_die);
    }
    ~PendingFile() {
        if (!kept_) unlink(temp_.c_str());
        pending_path[0] = 0;
    }
    const std::string& path() const { return temp_; }
    bool keep(std::string& reason) {
        if (rename(temp_.c_str(), final_.c_str()) != 0) {
            reason = std::string("cannot be written (") + strerror(errno) + ")";
            return false;
        }
        kept_ = true;
        return true;
    }

private:
    std::string final_, temp_;
    bool kept_ = false;
};

int64_t frame_at(double seconds) { return (int64_t)std::llround(seconds * FRAMES_PER_SECOND); }

std::string seconds_text(double s) {
    char text[32];
    snprintf(text, sizeof text, "%g s", std::round(s * 1000) / 1000);
    return text;
}

std::string frame_time_text(int64_t frame) { return seconds_text((double)frame / FRAMES_PER_SECOND); }


bool ends_with(std::string s, const std::string& suffix) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty reason when the replay file can be opened for reading.
std::string unreadable_reason(const std::string& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) return "is a folder, not a replay file";
    if (!fs::exists(file, ec)) return "no such file";
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return std::string("cannot be read (") + strerror(errno) + ")";
    fclose(f);
    return "";
}

std::string unwritable_reason(const fs::path& out) {
    std::error_code ec;
    if (fs::is_directory(out, ec)) return "is a folder";
    const fs::path parent = out.parent_path();
    if (!fs::is_directory(parent, ec)) return "cannot be written (no folder " + parent.string() + ")";
    return "";
}

int export_png(ReplaySession& session, const ExportOptions& o, const std::string& out) {
    const int64_t n = frame_at(o.at);
    if (n > session.end()) {
        complain(o.file, "--at " + seconds_text(o.at) + " is after the end of the game (" +
                             frame_time_text(session.end()) + ")");
        return EXIT_BAD_INPUT;
    }
    session.seek(n);
    std::vector<uint16_t> pixels;
    copy_pixels(session.screen(), pixels);
    const std::vector<Rgb> colour_of = colour_table(session.screen()->format);
    const int s = o.scale, w = SCREEN_W * s, h = SCREEN_H * s;
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const Rgb c = colour_of[pixels[(size_t)(y / s) * SCREEN_W + x / s]];
            uint8_t* p = &rgb[((size_t)y * w + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    PendingFile pending(out);
    std::string reason;
    if (!write_png(pending.path(), w, h, rgb, reason) || !pending.keep(reason)) {
        complain(o.output, reason);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

int export_gif(ReplaySession& session, const ExportOptions& o, const std::string& out) {
    const int64_t start = frame_at(o.from);
    const int64_t stop = o.to < 0 ? session.end() + 1 : std::min(frame_at(o.to), session.end() + 1);
    if (start > session.end()) {
        complain(o.file, "--from " + seconds_text(o.from) + " is after the end of the game (" +
                             frame_time_text(session.end()) + ")");
        return EXIT_BAD_INPUT;
    }
    if (stop <= start) {
        complain(o.file, "--from " + seconds_text(o.from) + " leaves no frame before --to " + seconds_text(o.to));
        return EXIT_BAD_INPUT;
    }
    const int every = o.fps == 20 ? 2 : 1;

    PendingFile pending(out);
    GifAnimation gif;
    AnimationOptions options;
    options.scale = o.scale;
    std::string reason;
    if (!gif.open(pending.path(), SCREEN_W, SCREEN_H, colour_table(session.screen()->format), options, reason)) {
        complain(o.output, reason);
        return EXIT_BAD_INPUT;
    }
    Progress progress;
    std::vector<uint16_t> pixels;
    session.seek(start);
    int64_t kept = 0;
    for (int64_t f = start; f < stop; f++) {
        if (f > start) session.step();
        if ((f - start) % every == 0) {
            // 2.5 hundredths a frame at 40 a second: the delays alternate 2 and 3.
            const int delay = every == 2 ? 5 : (int)((5 * (kept + 1)) / 2 - (5 * kept) / 2);
            copy_pixels(session.screen(), pixels);
            if (!gif.add(pixels.data(), delay, reason)) {
                progress.clear();
                complain(o.output, reason);
                return EXIT_BAD_INPUT;
            }
            kept++;
        }
        const int64_t done = f - start + 1;
        if (done % FRAMES_PER_SECOND == 0)
            progress.show("exporting " + fs::path(o.file).filename().string() + ": " + clock_text(done) + " of " +
                          clock_text(stop - start) + " (" + std::to_string(100 * done / (stop - start)) + "%)");
    }
    progress.clear();
    if (!gif.close(reason) || !pending.keep(reason)) {
        complain(o.output, reason);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

}  // namespace

int run_export(const ExportOptions& o) {
    const bool png = o.at >= 0;
    if (png ? !ends_with(o.output, ".png") : !ends_with(o.output, ".gif")) {
        complain(o.output, png ? "--at writes a PNG: name the output .png"
                               : "the animation is a GIF: name the output .gif (or give --at for a .png)");
        return EXIT_BAD_INPUT;
    }
    if (!png && o.to >= 0 && o.from >= o.to) {
        complain(o.file, "--from " + seconds_text(o.from) + " is not before --to " + seconds_text(o.to));
        return EXIT_BAD_INPUT;
    }
    std::string reason = unreadable_reason(o.file);
    if (!reason.empty()) {
        complain(o.file, reason);
        return EXIT_BAD_INPUT;
    }
    // The session makes the game folder the working folder: settle the output's place first.
    std::error_code ec;
    const fs::path out = fs::absolute(o.output, ec);
    reason = ec ? "cannot be written (" + ec.message() + ")" : unwritable_reason(out);
    if (!reason.empty()) {
        complain(o.output, reason);
        return EXIT_BAD_INPUT;
    }

    // The sound is not exported, so no device is opened for it.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string folder = o.game_folder.empty() ? player_game_folder() : o.game_folder;
    ReplaySession session;
    if (!session.open(o.file, folder, false, reason)) {
        complain(o.file, reason);
        return EXIT_BAD_INPUT;
    }
    return png ? export_png(session, o, out.string()) : export_gif(session, o, out.string());
}
