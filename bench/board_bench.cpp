// Load on a running skerrow-board: clients uploading distinct genuine games
// (the stored replays played from other seeds) while other clients read the
// front page. Prints rates, latencies and errors; asserts nothing.
//
// Usage: board_bench HOST PORT [--uploaders N] [--readers N] [--seconds S]
//                    [--reader-pause MS]
//   defaults: 4 uploaders, 2 readers, 20 seconds, no pause between page reads
// Only loopback addresses are accepted: this is a load, not a visit.
#include <httplib.h>

#include "support/board_support.h"
#include "support/distinct_games.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Tally {
    std::vector<double> ms;
    int64_t errors = 0, duplicates = 0;
    std::string first_error;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p / 100.0 * (double)v.size()))];
}

void print(const char* what, const Tally& t, double seconds) {
    printf("%-11s %7zu done  %8.1f a second  p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  errors %lld\n", what,
           t.ms.size(), (double)t.ms.size() / seconds, percentile(t.ms, 50), percentile(t.ms, 99),
           t.ms.empty() ? 0.0 : *std::max_element(t.ms.begin(), t.ms.end()), (long long)t.errors);
    if (t.duplicates) printf("            %lld uploads were already there (200)\n", (long long)t.duplicates);
    if (!t.first_error.empty()) printf("            first error: %s\n", t.first_error.c_str());
}

bool loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: board_bench HOST PORT [--uploaders N] [--readers N] [--seconds S] [--reader-pause MS]\n");
        return 2;
    }
    const std::string host = argv[1];
    const int port = atoi(argv[2]);
    int uploaders = 4, readers = 2, seconds = 20, pause_ms = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        const int v = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--uploaders")) uploaders = v;
        else if (!strcmp(argv[i], "--readers")) readers = v;
        else if (!strcmp(argv[i], "--seconds")) seconds = v;
        else if (!strcmp(argv[i], "--reader-pause")) pause_ms = v;
        else {
            fprintf(stderr, "board_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!loopback(host) || port < 1 || port > 65535 || uploaders < 0 || readers < 0 || seconds < 1 ||
        seconds > 600 || uploaders + readers > 256) {
        fprintf(stderr, "board_bench: a loopback address, a port, and 1 to 600 seconds\n");
        return 2;
    }

    // Distinct genuine games, made before the clock starts: the board keeps
    // a game once, whatever name it is sent under. A name from the clock
    // marks this run's copies.
    const int games = std::max(1, uploaders) * 150;
    fprintf(stderr, "board_bench: making %d distinct games...\n", games);
    std::vector<std::string> replays;
    const unsigned tag = (unsigned)(std::chrono::system_clock::now().time_since_epoch().count() / 1000000) % 46656;
    for (int n = 0; n < games; n++) {
        char name[16];
        const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
        snprintf(name, sizeof name, "%c%c%c%05d", digits[tag / 1296], digits[tag / 36 % 36], digits[tag % 36], n);
        replays.push_back(renamed(distinct_game(n + (int)tag * 1000), name));
    }
    std::atomic<int> next_name{0};
    // Past the games made, an upload is one already sent (200).
    auto distinct = [&](int n) { return replays[(size_t)n % replays.size()]; };

    std::mutex mutex;
    Tally uploads, pages;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < uploaders; c++)
        clients.emplace_back([&] {
            httplib::Client client(host, port);
            client.set_read_timeout(60, 0);
            client.set_keep_alive(true);
            Tally mine;
            while (Clock::now() < deadline) {
                const std::string body = distinct(next_name++);
                const auto t0 = Clock::now();
                const auto r = client.Post("/api/replays", body, "application/octet-stream");
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (r && r->status == 201) {
                    mine.ms.push_back(ms);
                } else if (r && r->status == 200) {
                    mine.duplicates++;
                } else {
                    mine.errors++;
                    if (mine.first_error.empty())
                        mine.first_error = r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error());
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            uploads.ms.insert(uploads.ms.end(), mine.ms.begin(), mine.ms.end());
            uploads.errors += mine.errors;
            uploads.duplicates += mine.duplicates;
            if (uploads.first_error.empty()) uploads.first_error = mine.first_error;
        });
    for (int c = 0; c < readers; c++)
        clients.emplace_back([&] {
            httplib::Client client(host, port);
            client.set_read_timeout(60, 0);
            client.set_keep_alive(true);
            Tally mine;
            while (Clock::now() < deadline) {
                const auto t0 = Clock::now();
                const auto r = client.Get("/");
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (r && r->status == 200) {
                    mine.ms.push_back(ms);
                } else {
                    mine.errors++;
                    if (mine.first_error.empty())
                        mine.first_error = r ? std::to_string(r->status) : httplib::to_string(r.error());
                }
                if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            }
            std::lock_guard<std::mutex> lock(mutex);
            pages.ms.insert(pages.ms.end(), mine.ms.begin(), mine.ms.end());
            pages.errors += mine.errors;
            if (pages.first_error.empty()) pages.first_error = mine.first_error;
        });
    for (std::thread& t : clients) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();

    printf("board_bench: %s:%d, %d uploaders, %d readers (pause %d ms), %.1f s\n", host.c_str(), port, uploaders,
           readers, pause_ms, took);
    print("uploads", uploads, took);
    print("page views", pages, took);
    printf("errors: %lld\n", (long long)(uploads.errors + pages.errors));
    return 0;
}
