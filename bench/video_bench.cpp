// Video export: speed and file size of `skerrow-replay export --video`.
//
// Usage: video_bench [rounds] [replay...]   (default 1 round of every stored replay)
//
// For each replay, the real tool run as a process, the whole game at the
// default scale 3 (960x720) with its sound:
//  - MP4 (H.264 and AAC) and WebM (VP9 and Opus): the wall time of the
//    median round and the processor time it took (the tool's threads and the
//    codecs' together), seconds of game exported per second of wall time, and
//    the file's size;
//  - the MP4 without its sound (--mute), for what the sound costs;
//  - the GIF of the same game at its default scale 1 and at scale 3, whose
//    sizes the videos are set against.
// The wall times depend on what else the two cores are doing: the processor
// times say how much work each export is.
//
// Measured on the 2-core development machine shared with other builds (load
// 12 to 18), so the wall times say little (2.0 to 3.7 s of game per wall
// second for the MP4, 0.9 to 2.2 for the WebM) and the processor times are
// the figure to follow: the MP4 took 0.23 to 0.27 s of processor time per
// second of game, the WebM 0.36 to 0.50. The MP4 with its sound was 0.83 to
// 0.95 of the GIF at scale 1 and 0.24 to 0.28 of it at scale 3, the WebM
// 1.70 to 1.80 and 0.49 to 0.53. Of the MP4, the game, its drawing, its sound
// and the picture's conversion take about 1.1 ms of processor time a frame
// and libx264 about 5.2 ms (960x720; its ultrafast preset 2.8 ms, at 2.6
// times the size): two idle cores make at most 7 to 8.5 s of MP4 game a
// second, and the 20 times real time of the goal would leave libx264 1.4 ms
// a frame. The WebM's 0.36 to 0.50 s put its goal of 5 times real time
// within two idle cores only for the quieter games.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "session.h"
#include "support/game_fixture.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The session sends standard output to /dev/null while it is open.
FILE* report = stdout;

long long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

double child_cpu_seconds() {
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Run {
    double wall = -1, cpu = -1;
};

// Runs the tool's export; wall and processor seconds, or -1 when it failed.
Run run_tool(const std::string& replay, const std::string& folder, const std::string& args) {
    const std::string cmd = std::string(SKERROW_BIN_DIR) + "/skerrow-replay export '" + replay + "' --game-folder '" +
                            folder + "' " + args;
    const double cpu_before = child_cpu_seconds();
    const auto start = Clock::now();
    const int status = system(cmd.c_str());
    Run r;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = child_cpu_seconds() - cpu_before;
    return r;
}

// The median round by wall time.
Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
    std::vector<std::string> files;
    for (int i = 2; i < argc; i++) files.push_back(fs::absolute(argv[i]).string());
    if (files.empty()) {
        const fs::path stored = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "replays";
        for (const auto& entry : fs::directory_iterator(stored)) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
    }
    report = fdopen(dup(STDOUT_FILENO), "w");
    if (!report) return 1;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TempFolder folder;
    folder.link_media();
    const std::string work = folder.path();

    for (const std::string& replay : files) {
        const std::string name = fs::path(replay).stem().string();
        int64_t frames = 0;
        {
            ReplaySession session;
            std::string reason;
            if (!session.open(replay, work, false, reason)) {
                fprintf(stderr, "video_bench: %s: %s\n", replay.c_str(), reason.c_str());
                return 1;
            }
            frames = session.end() + 1;
        }
        const double game = frames / 40.0;
        fprintf(report, "%s: %lld frames (%.2f s of game), %d round%s\n", name.c_str(), (long long)frames, game, rounds,
                rounds == 1 ? "" : "s");

        long long sizes[2] = {0, 0};
        struct Kind {
            const char* label;
            const char* file;
            const char* extra;
        } kinds[] = {
            {"MP4 (H.264 + AAC), scale 3", "game.mp4", ""},
            {"WebM (VP9 + Opus), scale 3", "game.webm", ""},
            {"MP4 without sound, scale 3", "mute.mp4", "--mute"},
        };
        for (int k = 0; k < 3; k++) {
            const std::string out = work + "/" + name + "-" + kinds[k].file;
            std::vector<Run> runs;
            for (int r = 0; r < rounds; r++) {
                runs.push_back(run_tool(replay, work, "--video '" + out + "' " + kinds[k].extra));
                if (runs.back().wall < 0) {
                    fprintf(stderr, "video_bench: %s: the export to %s failed\n", replay.c_str(), kinds[k].file);
                    return 1;
                }
            }
            const Run m = median(runs);
            const long long size = file_size(out);
            if (k < 2) sizes[k] = size;
            fprintf(report,
                    "  %-28s %6.2f s wall, %6.2f s processor: %5.2f s of game per wall second; %9lld bytes "
                    "(%.0f kbit/s)\n",
                    kinds[k].label, m.wall, m.cpu, game / m.wall, size, size * 8 / 1000.0 / game);
            fs::remove(out);
        }
        for (int scale : {1, 3}) {
            const std::string gif = work + "/" + name + ".gif";
            const Run r = run_tool(replay, work, "-o '" + gif + "' --scale " + std::to_string(scale));
            if (r.wall < 0) {
                fprintf(stderr, "video_bench: %s: the GIF export failed\n", replay.c_str());
                return 1;
            }
            const long long size = file_size(gif);
            fprintf(report, "  GIF, scale %d %16s %6.2f s wall: %9lld bytes; the MP4 is %.2f of it, the WebM %.2f\n",
                    scale, "", r.wall, size, (double)sizes[0] / size, (double)sizes[1] / size);
            fs::remove(gif);
        }
        fflush(report);
    }
    return 0;
}
