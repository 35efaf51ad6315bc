// GIF export: speed, file size and colour error of `skerrow-replay export`.
//
// Usage: export_bench [rounds] [replay...]   (default 3 rounds of every stored replay)
//
// For each replay:
//  - the real tool run as a process, whole game at scale 1: median and best
//    seconds of the rounds, and the file size; one run each at --scale 2,
//    --scale 4 and --fps 20;
//  - that GIF decoded as a viewer composes it, every frame compared with the
//    game's own screen of that frame: mean absolute difference per channel
//    (0..255), PSNR, the largest difference and the share of exact pixels;
//  - palette choices compared in this process on the same frames: local
//    palettes by median cut with and without k-means rounds, and one global
//    palette taken from every 40th frame (its error measured by mapping each
//    frame to it, no file written).
//
// Measured on the 2-core development machine with another build running:
// classic-easy (2110 frames) exports at scale 1 in 1.1-2.4 s to 6.1 MB, the
// longest stored game (2447 frames) in 3-6 s to 11.7 MB; decoded, the GIFs
// are 0.13-0.18 from the game's colours on average (0..255 per channel),
// PSNR 50-52 dB, against 0.6-0.7 and 43 dB for one global palette.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "animation.h"
#include "screen_pixels.h"
#include "session.h"
#include "support/game_fixture.h"
#include "support/gif_reading.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The session sends standard output to /dev/null while it is open; the
// results go to a copy of it taken before.
FILE* report = stdout;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Runs the tool; returns its wall time in seconds, or -1 when it failed.
double run_tool(const std::string& replay, const std::string& out, const std::string& folder,
                const std::string& extra) {
    const std::string cmd = std::string(SKERROW_BIN_DIR) + "/skerrow-replay export '" + replay + "' -o '" + out +
                            "' --game-folder '" + folder + "' " + extra;
    const auto start = Clock::now();
    const int status = system(cmd.c_str());
    const double s = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

void print_error(const char* label, const ColourError& e, double worst_frame_psnr, long long size, double seconds) {
    fprintf(report, "  %-34s mean |diff| %.3f (R %.3f G %.3f B %.3f)  PSNR %.2f dB (worst frame %.2f)  largest %d  "
           "exact %.1f%%",
           label, e.mean_abs(), e.mean_abs(0), e.mean_abs(1), e.mean_abs(2), e.psnr(), worst_frame_psnr, e.largest,
           100.0 * (double)e.exact / (double)std::max<uint64_t>(1, e.samples));
    if (size >= 0) fprintf(report, "  %lld bytes", size);
    if (seconds >= 0) fprintf(report, "  %.2f s", seconds);
    fprintf(report, "\n");
}

// Compares a GIF's frames, decoded, with the session's frames from 0 on.
bool compare_gif(ReplaySession& session, const std::string& gif, ColourError& total, double& worst) {
    session.restart();
    DecodedGif decoded;
    worst = 1e9;
    const bool ok = decode_gif(gif, decoded, [&](int i, const std::vector<Rgb>& canvas) {
        if (i > 0) session.step();
        ColourError frame;
        frame.add(canvas, screen_colours(session.screen()));
        total.add(canvas, screen_colours(session.screen()));
        worst = std::min(worst, frame.psnr());
    });
    if (!ok) fprintf(stderr, "export_bench: %s: %s\n", gif.c_str(), decoded.error.c_str());
    return ok;
}

// Encodes every frame in this process with the given options.
bool encode(ReplaySession& session, const std::string& path, const AnimationOptions& options, double& seconds,
            AnimationCounts& counts) {
    session.restart();
    GifAnimation gif;
    std::string reason;
    std::vector<uint16_t> pixels;
    const auto start = Clock::now();
    bool ok = gif.open(path, 320, 240, colour_table(session.screen()->format), options, reason);
    for (int64_t k = 0; ok; k++) {
        copy_pixels(session.screen(), pixels);
        ok = gif.add(pixels.data(), (int)((5 * (k + 1)) / 2 - (5 * k) / 2), reason);
        if (!session.step()) break;
    }
    ok = ok && gif.close(reason);
    seconds = seconds_since(start);
    if (!ok) fprintf(stderr, "export_bench: %s: %s\n", path.c_str(), reason.c_str());
    counts = gif.counts();
    return ok;
}

// One palette for the whole game from a sample of its frames.
void global_palette_error(ReplaySession& session, ColourError& total, double& worst) {
    session.restart();
    std::vector<uint16_t> pixels;
    std::vector<uint32_t> counts(65536, 0);
    const std::vector<Rgb> colour_of = colour_table(session.screen()->format);
    for (int64_t f = 0;; f++) {
        if (f % 40 == 0) {
            copy_pixels(session.screen(), pixels);
            for (uint16_t p : pixels) counts[p]++;
        }
        if (!session.step()) break;
    }
    std::vector<ColourCount> colours;
    for (int v = 0; v < 65536; v++)
        if (counts[v]) colours.push_back(ColourCount{colour_of[v], counts[v]});
    const Quantized q = quantize(colours, 256);
    // Colours the sample missed go to their nearest entry.
    std::vector<Rgb> mapped(65536);
    for (int v = 0; v < 65536; v++) {
        int best = INT_MAX;
        for (const Rgb& c : q.palette) {
            const int dr = c.r - colour_of[v].r, dg = c.g - colour_of[v].g, db = c.b - colour_of[v].b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < best) best = d, mapped[v] = c;
        }
    }
    session.restart();
    worst = 1e9;
    std::vector<Rgb> got(320 * 240);
    do {
        copy_pixels(session.screen(), pixels);
        for (size_t i = 0; i < pixels.size(); i++) got[i] = mapped[pixels[i]];
        ColourError frame;
        const std::vector<Rgb> want = screen_colours(session.screen());
        frame.add(got, want);
        total.add(got, want);
        worst = std::min(worst, frame.psnr());
    } while (session.step());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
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
        const std::string gif = work + "/" + name + ".gif";
        std::vector<double> times;
        for (int r = 0; r < rounds; r++) {
            const double s = run_tool(replay, gif, work, "");
            if (s < 0) {
                fprintf(stderr, "export_bench: %s: the export failed\n", replay.c_str());
                return 1;
            }
            times.push_back(s);
        }
        std::sort(times.begin(), times.end());
        ReplaySession session;
        std::string reason;
        if (!session.open(replay, work, false, reason)) {
            fprintf(stderr, "export_bench: %s: %s\n", replay.c_str(), reason.c_str());
            return 1;
        }
        const int64_t frames = session.end() + 1;
        const long long size = file_size(gif);
        fprintf(report, "%s: %lld frames (%.1f s of game)\n", name.c_str(), (long long)frames, frames / 40.0);
        fprintf(report, "  export at scale 1: median %.2f s, best %.2f s (%.0f frames/s), %lld bytes (%.1f KB per second "
               "of game)\n",
               times[times.size() / 2], times.front(), frames / times[times.size() / 2], size,
               size / 1024.0 / (frames / 40.0));
        for (const char* extra : {"--scale 2", "--scale 4", "--fps 20"}) {
            const std::string out = work + "/" + name + "-variant.gif";
            const double s = run_tool(replay, out, work, extra);
            fprintf(report, "  export %-10s %.2f s, %lld bytes\n", extra, s, file_size(out));
            fs::remove(out);
        }

        ColourError shipped;
        double worst = 0;
        if (!compare_gif(session, gif, shipped, worst)) return 1;
        print_error("the tool's GIF, decoded:", shipped, worst, size, -1);

        for (int passes : {0, 4, 8}) {
            AnimationOptions options;
            options.refine_passes = passes;
            const std::string out = work + "/" + name + "-passes.gif";
            double seconds = 0;
            AnimationCounts c;
            if (!encode(session, out, options, seconds, c)) return 1;
            ColourError e;
            if (!compare_gif(session, out, e, worst)) return 1;
            const std::string label = "local, median cut + " + std::to_string(passes) + " k-means:";
            print_error(label.c_str(), e, worst, file_size(out), seconds);
            fprintf(report,
                    "    frames stored with: the global palette %lld, exact local %lld, reduced local %lld, "
                    "no change %lld\n",
                    (long long)c.global, (long long)c.exact, (long long)c.reduced, (long long)c.unchanged);
            fs::remove(out);
        }
        ColourError global;
        global_palette_error(session, global, worst);
        print_error("one global palette (sampled):", global, worst, -1, -1);
        fs::remove(gif);
        fflush(report);
    }
    return 0;
}
