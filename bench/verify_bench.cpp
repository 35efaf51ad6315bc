// Headless verification speed: each stored replay played through the game
// code headless, as `skerrow-replay verify` and the score board play them.
//
// Usage: verify_bench [rounds]   (default 20 rounds of every stored replay)
//
// Prints, per replay, its frames and the frames played a second (median and
// best of the rounds) and the multiple of real time (40 frames a second),
// then the median over the replays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/verify.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 20;
    const fs::path replays = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "replays";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(replays)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty() || headless_startup() != 0) {
        fprintf(stderr, "verify_bench: no stored replays in %s or no headless game\n", replays.c_str());
        return 1;
    }
    std::vector<double> medians;
    for (const std::string& file : files) {
        std::vector<double> rates;
        int64_t frames = 0;
        for (int r = 0; r < rounds; r++) {
            const auto start = std::chrono::steady_clock::now();
            const VerifyResult v = verify_replay(file.c_str());
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (v.status != VERIFY_OK) {
                fprintf(stderr, "verify_bench: %s: %s\n", file.c_str(), verify_status_name(v.status));
                return 1;
            }
            frames = v.frames;
            rates.push_back((double)v.frames / s);
        }
        std::sort(rates.begin(), rates.end());
        const double median = rates[rates.size() / 2];
        medians.push_back(median);
        printf("%-24s frames %6lld  median %9.0f frames/s (%6.0fx real time)  best %9.0f frames/s\n",
               fs::path(file).filename().c_str(), (long long)frames, median, median / 40.0, rates.back());
    }
    std::sort(medians.begin(), medians.end());
    const double m = medians[medians.size() / 2];
    printf("median over the replays: %.0f frames/s, %.0fx real time\n", m, m / 40.0);
    headless_shutdown();
    return 0;
}
