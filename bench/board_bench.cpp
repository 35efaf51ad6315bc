// Load on skerrow-board: clients uploading distinct genuine games (the stored
// replays played from other seeds) while other clients read pages, the front
// page and the watch pages of entries the run made, taking turns. Prints
// rates, latencies and errors; asserts nothing.
//
// Usage: board_bench HOST PORT[,PORT...] [options]   boards already running
//        board_bench --own sqlite [options]          one board of its own on a
//                                                    SQLite file in /tmp
//        board_bench --own postgresql [--servers N] [options]
//                                                    N boards (default 2) on one
//                                                    PostgreSQL of its own,
//                                                    initdb in /tmp
// Options: [--uploaders N] [--readers N] [--seconds S] [--reader-pause MS]
//   defaults: 4 uploaders, 2 readers, 20 seconds, no pause between page reads.
// With several ports the clients take them in turn. Boards of its own make
// no pictures, so that the figures are the board's, and take any number of
// uploads from the loopback. Only loopback addresses are accepted: this is a
// load, not a visit.
#include <httplib.h>

#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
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

const char* const USAGE =
    "usage: board_bench HOST PORT[,PORT...] | --own sqlite | --own postgresql [--servers N]\n"
    "                   [--uploaders N] [--readers N] [--seconds S] [--reader-pause MS]\n";

std::vector<int> ports_of(const std::string& list) {
    std::vector<int> ports;
    std::istringstream in(list);
    std::string one;
    while (std::getline(in, one, ',')) ports.push_back(atoi(one.c_str()));
    return ports;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::string host = "127.0.0.1", own;
    std::vector<int> ports;
    if (!strcmp(argv[1], "--own")) {
        own = argv[2];
        if (own != "sqlite" && own != "postgresql") {
            fputs(USAGE, stderr);
            return 2;
        }
    } else {
        host = argv[1];
        ports = ports_of(argv[2]);
    }
    int uploaders = 4, readers = 2, seconds = 20, pause_ms = 0, servers = own == "postgresql" ? 2 : 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        const int v = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--uploaders")) uploaders = v;
        else if (!strcmp(argv[i], "--readers")) readers = v;
        else if (!strcmp(argv[i], "--seconds")) seconds = v;
        else if (!strcmp(argv[i], "--reader-pause")) pause_ms = v;
        else if (!strcmp(argv[i], "--servers") && own == "postgresql") servers = v;
        else {
            fprintf(stderr, "board_bench: unknown option %s\n%s", argv[i], USAGE);
            return 2;
        }
    }
    bool ports_fine = own.empty() ? !ports.empty() : servers >= 1 && servers <= 8;
    for (int port : ports) ports_fine = ports_fine && port >= 1 && port <= 65535;
    if (!loopback(host) || !ports_fine || uploaders < 0 || readers < 0 || seconds < 1 || seconds > 600 ||
        uploaders + readers > 256) {
        fprintf(stderr, "board_bench: a loopback address, ports, and 1 to 600 seconds\n");
        return 2;
    }

    // Boards of its own, started as the tests start them.
    std::unique_ptr<TempFolder> folder;
    std::unique_ptr<PostgresServer> postgres;
    std::vector<std::unique_ptr<BoardProcess>> boards;
    std::string where;
    if (!own.empty()) {
        if (own == "postgresql") {
            if (!PostgresServer::missing().empty()) {
                fprintf(stderr, "board_bench: %s\n", PostgresServer::missing().c_str());
                return 1;
            }
            postgres = std::make_unique<PostgresServer>();
            if (!postgres->running()) {
                fprintf(stderr, "board_bench: %s\n", postgres->error().c_str());
                return 1;
            }
            where = postgres->url();
        } else {
            folder = std::make_unique<TempFolder>();
            where = folder->path() + "/board.sqlite";
        }
        for (int i = 0; i < servers; i++) {
            boards.push_back(std::make_unique<BoardProcess>(
                where, std::vector<std::string>{"--replay-tool", "/nonexistent/skerrow-replay", "--uploads-per-minute",
                                                "0", "--uploads-per-day", "0"}));
            if (!boards.back()->ready()) {
                fprintf(stderr, "board_bench: a board did not start: %s\n", boards.back()->log().c_str());
                return 1;
            }
            ports.push_back(boards.back()->port());
        }
    }

    // Distinct genuine games, made before the clock starts: the board keeps
    // a game once, whatever name it is sent under. A name from the clock
    // marks this run's copies.
    // Enough that the uploads rarely run out within the run: a board takes a
    // few uploads a second for each uploader.
    const int games = std::max(1, uploaders) * std::max(150, 15 * seconds);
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
    // Entries this run made, for the watch pages the readers ask for.
    std::vector<int64_t> made;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < uploaders; c++)
        clients.emplace_back([&, c] {
            httplib::Client client(host, ports[(size_t)c % ports.size()]);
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
                    const size_t at = r->body.find("\"id\":");
                    if (at != std::string::npos) {
                        std::lock_guard<std::mutex> lock(mutex);
                        made.push_back(atoll(r->body.c_str() + at + 5));
                    }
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
        clients.emplace_back([&, c] {
            httplib::Client client(host, ports[(size_t)c % ports.size()]);
            client.set_read_timeout(60, 0);
            client.set_keep_alive(true);
            Tally mine;
            std::mt19937 pick((unsigned)c);
            for (int n = 0; Clock::now() < deadline; n++) {
                std::string path = "/";
                if (n % 2) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!made.empty()) path = "/watch/" + std::to_string(made[pick() % made.size()]);
                }
                const auto t0 = Clock::now();
                const auto r = client.Get(path.c_str());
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

    std::string at;
    for (int port : ports) at += (at.empty() ? "" : ",") + std::to_string(port);
    printf("board_bench: %s%s:%s, %d uploaders, %d readers (pause %d ms), %.1f s\n",
           own.empty() ? "" : (std::to_string(servers) + " board(s) of its own on " + own + ", ").c_str(), host.c_str(),
           at.c_str(), uploaders, readers, pause_ms, took);
    print("uploads", uploads, took);
    print("page views", pages, took);
    printf("            (the front page and watch pages in turn, while the uploads ran)\n");
    printf("errors: %lld\n", (long long)(uploads.errors + pages.errors));
    return 0;
}
