// What the board's verifier sandbox costs: each stored replay verified by a
// real skerrow-board worker inside its sandbox, and by one started without it,
// through the same pool and pipes.
//
// Usage: verify_worker_bench [rounds]   (default 20 rounds of every stored replay)
//
// Prints, per replay and kind of worker, the frames played a second (median
// and best of the rounds, the exchange with the worker included), then the
// median over the replays for each.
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

// The median over the replays, or 0 when one failed.
double run(const char* kind, const std::vector<Replay>& replays, int rounds) {
    const std::string board = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
    VerifierPool pool({board, "--verify-worker"}, 1, 0, std::chrono::seconds(120));
    // Only the pool's own worker is started without the sandbox.
    unsetenv(ESCAPE);
    std::vector<double> medians;
    for (const Replay& r : replays) {
        std::vector<double> rates;
        int64_t frames = 0;
        for (int round = 0; round < rounds; round++) {
            const auto start = std::chrono::steady_clock::now();
            const Verdict v = pool.verify(r.bytes);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (v.kind != Verdict::DONE || v.status != VERIFY_OK) {
                fprintf(stderr, "verify_worker_bench: %s: not verified by the %s worker\n", r.name.c_str(), kind);
                return 0;
            }
            frames = v.frames;
            rates.push_back((double)v.frames / s);
        }
        std::sort(rates.begin(), rates.end());
        const double median = rates[rates.size() / 2];
        medians.push_back(median);
        printf("%-12s %-24s frames %6lld  median %9.0f frames/s  best %9.0f frames/s\n", kind, r.name.c_str(),
               (long long)frames, median, rates.back());
    }
    std::sort(medians.begin(), medians.end());
    return medians[medians.size() / 2];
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
    const double sandboxed = run("sandboxed", replays, rounds);
    setenv(ESCAPE, "unsandboxed", 1);
    const double unsandboxed = run("unsandboxed", replays, rounds);
    if (sandboxed <= 0 || unsandboxed <= 0) return 1;
    printf("median over the replays: sandboxed %.0f frames/s, unsandboxed %.0f frames/s (%.2f of it)\n", sandboxed,
           unsandboxed, sandboxed / unsandboxed);
    return 0;
}
