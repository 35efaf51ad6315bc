// What the board's verifier sandbox costs: each stored replay verified by a
// real skerrow-board worker inside its sandbox, and by one started without it,
// through the same pool and pipes.
//
// Usage: verify_worker_bench [rounds]   (default 20 rounds of every stored replay)
//
// Prints, per replay and kind of worker, the frames played a second (median
// and best of the rounds, the exchange with the worker included; the two
// workers take turns), then the median over the replays for each.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/verify.h"
#include "verifier.h"

namespace fs = std::filesystem;

namespace {

const char* const ESCAPE = "SKERROW_VERIFY_WORKER_TEST";

struct Replay {
    std::string name, bytes;
};

struct Kind {
    const char* name;
    VerifierPool* pool;
    std::vector<double> medians;
};

// Frames a second of one verification, or 0 when it failed.
double timed(VerifierPool& pool, const Replay& r, int64_t& frames) {
    const auto start = std::chrono::steady_clock::now();
    const Verdict v = pool.verify(r.bytes);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (v.kind != Verdict::DONE || v.status != VERIFY_OK) return 0;
    frames = v.frames;
    return (double)v.frames / s;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const fs::path folder = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "replays";
    std::vector<Replay> replays;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        replays.push_back({entry.path().filename().string(),
                           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    std::sort(replays.begin(), replays.end(), [](const Replay& a, const Replay& b) { return a.name < b.name; });
    if (replays.empty()) {
        fprintf(stderr, "verify_worker_bench: no stored replays in %s\n", folder.c_str());
        return 1;
    }
    const std::string board = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
    VerifierPool sandboxed({board, "--verify-worker"}, 1, 0, std::chrono::seconds(120));
    // Only this pool's worker is started without the sandbox.
    setenv(ESCAPE, "unsandboxed", 1);
    VerifierPool unsandboxed({board, "--verify-worker"}, 1, 0, std::chrono::seconds(120));
    unsetenv(ESCAPE);
    Kind kinds[2] = {{"sandboxed", &sandboxed, {}}, {"unsandboxed", &unsandboxed, {}}};
    for (const Replay& r : replays) {
        // The two take turns, so that a busy moment of the machine falls on both.
        std::vector<double> rates[2];
        int64_t frames = 0;
        for (int round = 0; round < rounds; round++)
            for (int k = 0; k < 2; k++) {
                const double rate = timed(*kinds[k].pool, r, frames);
                if (rate <= 0) {
                    fprintf(stderr, "verify_worker_bench: %s: not verified by the %s worker\n", r.name.c_str(),
                            kinds[k].name);
                    return 1;
                }
                rates[k].push_back(rate);
            }
        for (int k = 0; k < 2; k++) {
            std::sort(rates[k].begin(), rates[k].end());
            const double median = rates[k][rates[k].size() / 2];
            kinds[k].medians.push_back(median);
            printf("%-12s %-24s frames %6lld  median %9.0f frames/s  best %9.0f frames/s\n", kinds[k].name,
                   r.name.c_str(), (long long)frames, median, rates[k].back());
        }
    }
    double m[2];
    for (int k = 0; k < 2; k++) {
        std::sort(kinds[k].medians.begin(), kinds[k].medians.end());
        m[k] = kinds[k].medians[kinds[k].medians.size() / 2];
    }
    printf("median over the replays: sandboxed %.0f frames/s, unsandboxed %.0f frames/s (%.2f of it)\n", m[0], m[1],
           m[0] / m[1]);
    return 0;
}
