// skerrow-replay export: a replay as an animated GIF, a video with the game's
// sound, or one frame as a PNG. The output is written beside its final name
// and renamed into place only when complete, so a failure or an interrupt
// never leaves half a file.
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
#include "sound_capture.h"
#include "video_writer.h"
#include "app/headless.h"
#include "app/verify.h"
#include "audio/audio.h"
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

// The frames [start, stop) that --from and --to ask for; false when none,
// after saying why.
bool stretch_of(const ReplaySession& session, const ExportOptions& o, int64_t& start, int64_t& stop) {
    start = frame_at(o.from);
    stop = o.to < 0 ? session.end() + 1 : std::min(frame_at(o.to), session.end() + 1);
    if (start > session.end()) {
        complain(o.file, "--from " + seconds_text(o.from) + " is after the end of the game (" +
                             frame_time_text(session.end()) + ")");
        return false;
    }
    if (stop <= start) {
        complain(o.file, "--from " + seconds_text(o.from) + " leaves no frame before --to " + seconds_text(o.to));
        return false;
    }
    return true;
}

int export_gif(ReplaySession& session, const ExportOptions& o, const std::string& out) {
    int64_t start, stop;
    if (!stretch_of(session, o, start, stop)) return EXIT_BAD_INPUT;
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

// Plays the file headless as verify does; its bytes when it scores what its
// header claims, else says why and gives the exit status.
int verify_for_video(const std::string& file, std::string& bytes) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        complain(file, std::string("cannot be read (") + strerror(errno) + ")");
        return EXIT_BAD_INPUT;
    }
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, got);
    const bool failed = ferror(f);
    fclose(f);
    if (failed) {
        complain(file, "cannot be read");
        return EXIT_BAD_INPUT;
    }
    if (headless_startup() != 0) {
        complain(file, "cannot set up the headless game");
        return EXIT_BAD_INPUT;
    }
    const VerifyResult r = verify_replay_bytes(bytes);
    headless_shutdown();
    if (r.status == VERIFY_UNPLAYABLE) {
        complain(file, r.reason);
        return EXIT_BAD_INPUT;
    }
    if (r.status != VERIFY_OK) {
        complain(file, "does not verify, so no video is made of it (" + verify_result_text(r) + ")");
        return EXIT_FAILED_CHECK;
    }
    return EXIT_OK;
}

// "[#####.....]" for done of total.
std::string bar(int64_t done, int64_t total) {
    const int width = 24;
    const int full = (int)(width * done / std::max<int64_t>(1, total));
    return "[" + std::string((size_t)full, '#') + std::string((size_t)(width - full), '.') + "]";
}

// The game played from its first frame with its sound mixed by the game's own
// mixer, frame by frame: frame f's sound is the samples from f * rate / 40 to
// (f + 1) * rate / 40, so over any stretch the sound ends with the picture to
// the sample. Before --from the pictures are neither drawn nor encoded, but
// the sound is mixed all the same, so that a stretch sounds as it does in the
// whole game (a sound begun before it rings on into it).
int export_video(ReplaySession& session, const ExportOptions& o, const std::string& out, VideoFormat format) {
    int64_t start, stop;
    if (!stretch_of(session, o, start, stop)) return EXIT_BAD_INPUT;
    const bool sound = !o.mute;
    SDL_AudioSpec audio{};
    if (sound && (!sound_capture_format(audio) || audio.format != AUDIO_S16SYS || audio.channels != 2 || audio.freq <= 0)) {
        complain(o.file, "the game's sound cannot be mixed here (give --mute for a video without it)");
        return EXIT_BAD_INPUT;
    }

    PendingFile pending(out);
    VideoWriter video;
    VideoOptions options;
    options.format = format;
    options.width = SCREEN_W;
    options.height = SCREEN_H;
    options.scale = o.scale;
    options.frames_per_second = FRAMES_PER_SECOND;
    options.sample_rate = sound ? audio.freq : 0;
    std::string reason;
    if (!video.open(pending.path(), options, colour_table(session.screen()->format), reason)) {
        complain(o.output, reason);
        return EXIT_BAD_INPUT;
    }
    // Opening the session started the game once already, sounds and all,
    // with no one mixing them: the mixer starts this game afresh.
    if (sound) {
        Mix_HaltChannel(-1);
        Mix_HaltMusic();
    }
    session.restart();
    if (sound) session.play_music();

    const std::string name = fs::path(o.file).filename().string();
    Progress progress;
    std::vector<uint16_t> pixels;
    std::vector<int16_t> samples;
    auto sample_at = [&](int64_t frame) { return frame * audio.freq / FRAMES_PER_SECOND; };
    for (int64_t f = 0; f < stop; f++) {
        if (f > 0 && !(f < start ? session.step_unseen() : session.step())) break;
        if (sound) {
            const int64_t n = sample_at(f + 1) - sample_at(f);
            samples.resize((size_t)n * 2);
            sound_capture_mix((uint8_t*)samples.data(), (int)n * 4);
            if (f >= start && !video.add_sound(samples.data(), (int)n, reason)) {
                progress.clear();
                complain(o.output, reason);
                return EXIT_BAD_INPUT;
            }
        }
        if (f >= start) {
            copy_pixels(session.screen(), pixels);
            if (!video.add_picture(pixels.data(), reason)) {
                progress.clear();
                complain(o.output, reason);
                return EXIT_BAD_INPUT;
            }
        }
        if ((f + 1) % FRAMES_PER_SECOND == 0) {
            if (f < start) {
                progress.show("exporting " + name + ": playing up to " + clock_text(start) + " (" +
                              clock_text(f + 1) + ")");
            } else {
                const int64_t done = f - start + 1;
                progress.show("exporting " + name + " " + bar(done, stop - start) + " " + clock_text(done) + " of " +
                              clock_text(stop - start) + " (" + std::to_string(100 * done / (stop - start)) + "%)");
            }
        }
    }
    progress.clear();
    if (!video.close(reason) || !pending.keep(reason)) {
        complain(o.output, reason);
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

}  // namespace

int run_export(const ExportOptions& given) {
    ExportOptions o = given;
    const bool png = o.at >= 0;
    VideoFormat format = VideoFormat::MP4;
    bool video = false;
    if (!o.video.empty()) {
        o.output = o.video;
        if (!video_format_of(o.output, format)) {
            complain(o.output, "a video is .mp4 (H.264 and AAC) or .webm (VP9 and Opus): name it so");
            return EXIT_BAD_INPUT;
        }
        if (png) {
            complain(o.output, "--at writes one frame as a PNG: give it with -o OUT.png, not --video");
            return EXIT_BAD_INPUT;
        }
        video = true;
    } else if (!png) {
        video = video_format_of(o.output, format);
    }
    if (video && o.fps != 40) {
        complain(o.output, "a video runs at the game's 40 frames a second: --fps is for GIFs");
        return EXIT_BAD_INPUT;
    }
    if (!video && o.mute) {
        complain(o.output, "--mute is for videos: a GIF or a PNG has no sound");
        return EXIT_BAD_INPUT;
    }
    if (!video && (png ? !ends_with(o.output, ".png") : !ends_with(o.output, ".gif"))) {
        complain(o.output, png ? "--at writes a PNG: name the output .png"
                               : "the animation is a GIF: name the output .gif (or .mp4 or .webm for a video, or "
                                 "give --at for a .png)");
        return EXIT_BAD_INPUT;
    }
    if (o.scale == 0) o.scale = video ? 3 : 1;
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

    // A video is made to be shared: only of a game that is what its file claims.
    std::string verified;
    if (video) {
        const int status = verify_for_video(o.file, verified);
        if (status != EXIT_OK) return status;
    }

    // No device is ever opened: a video's sound is mixed on demand, and
    // otherwise the sound is not exported.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    sound_capture_arm(video && !o.mute);
    const std::string folder = o.game_folder.empty() ? player_game_folder() : o.game_folder;
    ReplaySession session;
    if (!session.open(o.file, folder, false, reason)) {
        complain(o.file, reason);
        return EXIT_BAD_INPUT;
    }
    if (video && session.bytes() != verified) {
        complain(o.file, "changed while it was read: export it again");
        return EXIT_BAD_INPUT;
    }
    if (!add_vs_ghosts(session, o.vs)) return EXIT_BAD_INPUT;
    if (video) return export_video(session, o, out.string(), format);
    return png ? export_png(session, o, out.string()) : export_gif(session, o, out.string());
}
