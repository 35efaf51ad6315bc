// skerrow-board against a crowd on the loopback (127.0.0.2 to 127.0.0.200,
// every address within the board's default limits), one attack at a time,
// each on a fresh board, while a visitor and an honest uploader from another
// network (127.0.1.1) use it. Prints for each attack: the visitor's GET /
// p50 and p99 and how many went unanswered, the honest uploads' times and
// answers, the board's most RSS and open files, the most of its sockets the
// kernel keeps orphaned with data, and the database's growth. Asserts nothing.
//
// Usage: board_crowd_bench [--board PROGRAM] [--seconds S] [--only NAME]
//   PROGRAM defaults to the build's skerrow-board; S (default 20) is each
//   attack's length. Attacks: slots, slots-per-address, verifiers,
//   upload-slots, bloat, pictures.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const char* const VISITOR = "127.0.1.1";
const char* const UPLOADER = "127.0.1.2";

std::string crowd_address(int i) { return "127.0.0." + std::to_string(2 + i % 199); }

int connect_from(int port, const std::string& from, int receive_buffer = 0, int wait_ms = 1000) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receive_buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (bind(fd, (sockaddr*)&local, sizeof local) != 0) {
        close(fd);
        return -1;
    }
    // A board that takes no more connections leaves connect waiting for
    // minutes: a crowd gives up on one after a while and tries again later.
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t n = sizeof error;
        if (errno != EINPROGRESS || poll(&p, 1, wait_ms) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0 ||
            error != 0) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return fd;
}

bool send_all(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        const ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += (size_t)n;
    }
    return true;
}

// One request on a fresh connection, the whole answer read within seconds.
struct Answer {
    int status = 0;
    double ms = 0;
};
Answer exchange(int port, const std::string& from, const std::string& request, double seconds) {
    const Clock::time_point start = Clock::now();
    Answer a;
    const int fd = connect_from(port, from, 0, (int)(seconds * 1000));
    if (fd < 0) return a;
    send_all(fd, request);
    std::string got;
    char buffer[16384];
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, (size_t)n);
    }
    close(fd);
    a.status = raw_status(got);
    a.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return a;
}

std::string upload_request(const std::string& body) {
    return "POST /api/replays HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

long status_kb(int pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key));
    return -1;
}


int64_t database_bytes(const std::string& path) {
    int64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        if (stat((path + suffix).c_str(), &st) == 0) total += (int64_t)st.st_size;
    }
    return total;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p / 100.0 * (double)v.size()))];
}

// The board's figures while an attack runs, sampled four times a second.
struct Figures {
    std::atomic<long> rss_kb{0}, fds{0}, orphans{0};
    std::vector<double> visits;
    long visits_failed = 0;
    std::vector<double> uploads;
    std::map<int, int> upload_statuses;
};

bool knows_option(const std::string& program, const std::string& option) {
    const std::string out = "/tmp/board_crowd_bench_help.txt";
    run_program({program, "--help"}, out);
    const std::string help = read_bytes(out);
    unlink(out.c_str());
    return help.find(option) != std::string::npos;
}

struct Attack {
    const char* name;
    const char* what;
    std::vector<std::string> options;
    bool honest_uploads;
    // Runs until stop; id_of: the entry ids the attack may read.
    std::function<void(int port, std::atomic<bool>& stop, std::atomic<long>& count)> run;
};

// A connection begun and not waited for: a crowd does not wait its turn.
int begin_connect(int port, const std::string& from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (bind(fd, (sockaddr*)&local, sizeof local) != 0 ||
        (connect(fd, (sockaddr*)&a, sizeof a) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Holds up to per_address connections from each crowd address that send a
// header byte every interval; a cut one comes back.
void slow_senders(int port, std::atomic<bool>& stop, std::atomic<long>& cut, int per_address, int addresses,
                  const std::string& start_line, int interval_ms) {
    const int n = per_address * addresses;
    std::vector<int> fds((size_t)n, -1);
    std::vector<size_t> sent((size_t)n, 0);
    std::vector<Clock::time_point> begun((size_t)n);
    const std::string head = start_line + "Host: 127.0.0.1\r\nX-Slow: ";
    while (!stop) {
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < n && !stop; i++) {
            if (fds[i] < 0) {
                fds[i] = begin_connect(port, crowd_address(i % addresses));
                sent[i] = 0;
                begun[i] = now;
                continue;
            }
            const char byte = sent[i] < head.size() ? head[sent[i]] : 's';
            char got;
            const ssize_t w = send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            const ssize_t r = recv(fds[i], &got, 1, MSG_DONTWAIT);
            const bool connecting = w < 0 && (errno == EAGAIN || errno == ENOTCONN || errno == EINPROGRESS);
            if (w == 1) sent[i]++;
            // Closed or reset by the board, or never taken within 10 s: again.
            if ((w < 0 && !connecting) || r == 0 || (r < 0 && errno != EAGAIN) ||
                (connecting && now - begun[i] > std::chrono::seconds(10))) {
                close(fds[i]);
                fds[i] = -1;
                cut++;
            }
        }
        for (int k = 0; k < interval_ms / 50 && !stop; k++) std::this_thread::sleep_for(milliseconds(50));
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

// Reads from many connections a byte now and then, never enough to be idle.
void slow_readers(int port, std::atomic<bool>& stop, std::atomic<long>& opened, int per_address, int addresses,
                  const std::vector<std::string>& paths) {
    const int n = per_address * addresses;
    std::vector<int> fds((size_t)n, -1);
    while (!stop) {
        for (int i = 0; i < n && !stop; i++) {
            if (fds[i] < 0) {
                fds[i] = connect_from(port, crowd_address(i % addresses), 4096);
                if (fds[i] < 0) continue;
                send_all(fds[i], "GET " + paths[(size_t)i % paths.size()] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                opened++;
            }
            char byte[64];
            const ssize_t got = recv(fds[i], byte, sizeof byte, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
        for (int k = 0; k < 10 && !stop; k++) std::this_thread::sleep_for(milliseconds(50));
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string program = std::string(SKERROW_BIN_DIR) + "/skerrow-board", only;
    int seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--board")) program = argv[i + 1];
        else if (!strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--only")) only = argv[i + 1];
    }
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    const std::string ten_minutes = read_bytes(std::string(SKERROW_SOURCE_DIR) + "/bench/data/ten-minutes.replay");
    // Honest games, made before any board runs.
    std::vector<std::string> honest;
    for (int n = 0; n < 12; n++) honest.push_back(distinct_game(n));
    std::vector<std::string> padded;
    for (int n = 0; n < 40; n++) {
        std::string g = n % 2 ? no_input_replay(90000u + (uint32_t)n) : distinct_game(100 + n);
        g.resize(1u << 20, '\0');
        padded.push_back(g);
    }
    const bool per_network = knows_option(program, "--ipv4-prefix");
    const std::vector<std::string> gifs = {"--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay", "--media",
                                           SKERROW_MEDIA_DIR, "--gif-cache-mb", "64"};

    std::vector<Attack> attacks = {
        {"slots", "199 addresses x 32 slow header senders", {}, false,
         [](int port, std::atomic<bool>& stop, std::atomic<long>& n) {
             slow_senders(port, stop, n, 32, 199, "GET / HTTP/1.1\r\n", 2000);
         }},
        {"slots-per-address", "the same, with each address a network of its own",
         per_network ? std::vector<std::string>{"--ipv4-prefix", "32"} : std::vector<std::string>{}, false,
         [](int port, std::atomic<bool>& stop, std::atomic<long>& n) {
             slow_senders(port, stop, n, 32, 199, "GET / HTTP/1.1\r\n", 2000);
         }},
        {"verifiers", "199 addresses upload renamed copies of one ten-minute game, 10 a minute each", {}, true,
         [&](int port, std::atomic<bool>& stop, std::atomic<long>& n) {
             std::vector<std::thread> crowd;
             for (int a = 0; a < 199; a++)
                 crowd.emplace_back([&, a] {
                     for (int k = 0; k < 10 && !stop; k++) {
                         const std::string body = renamed(ten_minutes, numbered_name(a * 100 + k));
                         if (exchange(port, crowd_address(a), upload_request(body), 30).status) n++;
                         for (int w = 0; w < 60 && !stop; w++) std::this_thread::sleep_for(milliseconds(100));
                     }
                 });
             // Forty identical bodies at once, from forty addresses.
             const std::string same = renamed(ten_minutes, "SAMEBODY");
             std::vector<std::thread> together;
             for (int a = 0; a < 40; a++)
                 together.emplace_back([&, a] { exchange(port, "127.0.2." + std::to_string(2 + a), upload_request(same), 30); });
             for (std::thread& t : together) t.join();
             for (std::thread& t : crowd) t.join();
         }},
        {"upload-slots", "8 addresses x 5 slow upload bodies", {}, true,
         [](int port, std::atomic<bool>& stop, std::atomic<long>& n) {
             std::vector<int> fds(40, -1);
             while (!stop) {
                 for (int i = 0; i < 40; i++) {
                     if (fds[i] < 0) {
                         fds[i] = connect_from(port, crowd_address(i / 5));
                         if (fds[i] >= 0)
                             send_all(fds[i], "POST /api/replays HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n");
                     }
                     pollfd p = {fds[i], POLLIN, 0};
                     if (fds[i] >= 0 && (!send_all(fds[i], "x") || poll(&p, 1, 0) > 0)) {
                         close(fds[i]);
                         fds[i] = -1;
                         n++;
                     }
                 }
                 for (int k = 0; k < 10 && !stop; k++) std::this_thread::sleep_for(milliseconds(50));
             }
             for (int fd : fds)
                 if (fd >= 0) close(fd);
         }},
        {"bloat", "40 uploads padded to 1 MB (half of them no input), then 199 addresses x 5 slow readers of them",
         {}, true,
         [&](int port, std::atomic<bool>& stop, std::atomic<long>& n) {
             std::vector<std::string> paths;
             std::mutex m;
             std::vector<std::thread> up;
             for (int a = 0; a < 4; a++)
                 up.emplace_back([&, a] {
                     for (int k = a; k < 40; k += 4) {
                         const Answer r = exchange(port, crowd_address(a), upload_request(padded[k]), 30);
                         if (r.status == 201) {
                             std::lock_guard<std::mutex> lock(m);
                             paths.push_back("/replays/" + std::to_string(paths.size() + 1));
                         }
                     }
                 });
             for (std::thread& t : up) t.join();
             if (paths.empty()) paths.push_back("/replays/1");
             slow_readers(port, stop, n, 5, 199, paths);
         }},
        {"pictures", "199 addresses x 5 slow readers of an animation", gifs, false,
         [&](int port, std::atomic<bool>& stop, std::atomic<long>& n) {
             exchange(port, UPLOADER, upload_request(genuine_replay(0)), 30);
             // Asked for until it is made.
             for (int i = 0; i < 600 && !stop; i++) {
                 if (exchange(port, UPLOADER, "GET /replays/1.gif HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 30)
                         .status == 200)
                     break;
                 std::this_thread::sleep_for(milliseconds(250));
             }
             slow_readers(port, stop, n, 5, 199, {"/replays/1.gif"});
         }},
    };

    printf("board: %s\n", program.c_str());
    for (const Attack& attack : attacks) {
        if (!only.empty() && only != attack.name) continue;
        TempFolder folder;
        const std::string db = folder.path() + "/board.sqlite";
        std::vector<std::string> options = attack.options;
        options.insert(options.end(), {"--workers", "2"});
        if (std::find(options.begin(), options.end(), "--replay-tool") == options.end())
            options.insert(options.end(), {"--replay-tool", "/nonexistent"});
        // The empty board's file, folded and closed, is where growth is counted from.
        int64_t db_before = 0;
        {
            BoardProcess empty(db, options, program);
            empty.stop(SIGTERM);
            db_before = database_bytes(db);
        }
        BoardProcess board(db, options, program);
        if (!board.ready()) {
            printf("%-18s the board did not start: %s\n", attack.name, board.log().c_str());
            continue;
        }
        const int port = board.port(), pid = board.pid();
        exchange(port, VISITOR, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5);

        Figures f;
        std::atomic<bool> stop{false}, sampling{true};
        std::atomic<long> count{0};
        std::thread sampler([&] {
            while (sampling) {
                f.rss_kb = std::max(f.rss_kb.load(), status_kb(pid, "VmRSS:"));
                f.fds = std::max<long>(f.fds.load(), open_files(pid));
                f.orphans = std::max<long>(f.orphans.load(), orphans_of_port(port));
                std::this_thread::sleep_for(milliseconds(250));
            }
        });
        std::thread attacker([&] { attack.run(port, stop, count); });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::thread uploader([&] {
            if (!attack.honest_uploads) return;
            for (size_t i = 0; i < honest.size() && !stop; i++) {
                const Answer a = exchange(port, UPLOADER, upload_request(honest[i]), 30);
                f.uploads.push_back(a.ms);
                f.upload_statuses[a.status]++;
                for (int w = 0; w < 15 && !stop; w++) std::this_thread::sleep_for(milliseconds(100));
            }
        });
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            const Answer a = exchange(port, VISITOR, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 10);
            if (a.status == 200) f.visits.push_back(a.ms);
            else f.visits_failed++;
            std::this_thread::sleep_for(milliseconds(50));
        }
        stop = true;
        uploader.join();
        attacker.join();
        // What the board still holds a while after the crowd left.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sampling = false;
        sampler.join();
        const long rss_after = status_kb(pid, "VmRSS:");
        std::string metrics;
        {
            const int fd = connect_from(port, VISITOR);
            if (fd >= 0) {
                send_all(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                char buffer[65536];
                ssize_t n;
                while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) metrics.append(buffer, (size_t)n);
                close(fd);
            }
        }
        const size_t at = metrics.find("\nskerrow_board_verify_seconds_count ");
        const long verified = at == std::string::npos ? -1 : std::atol(metrics.c_str() + at + 36);
        const size_t created_at = metrics.find("skerrow_board_uploads_total{outcome=\"created\"} ");
        const long created = created_at == std::string::npos ? 0 : std::atol(metrics.c_str() + created_at + 47);
        board.stop(SIGTERM);
        const int64_t db_growth = database_bytes(db) - db_before;

        printf("%-18s %s, %d s\n", attack.name, attack.what, seconds);
        printf("  GET /          %zu answered, %ld not  p50 %.1f ms  p99 %.1f ms\n", f.visits.size(), f.visits_failed,
               percentile(f.visits, 50), percentile(f.visits, 99));
        if (attack.honest_uploads) {
            std::string statuses;
            for (const auto& [status, times] : f.upload_statuses)
                statuses += " " + std::to_string(times) + "x" + std::to_string(status);
            printf("  honest upload  %zu sent:%s  p50 %.1f ms  p99 %.1f ms\n", f.uploads.size(), statuses.c_str(),
                   percentile(f.uploads, 50), percentile(f.uploads, 99));
        }
        printf("  board          RSS max %.1f MB, %.1f MB 2 s after; open files max %ld\n", (double)f.rss_kb / 1024,
               (double)rss_after / 1024, f.fds.load());
        printf("  kernel         the board's orphaned sockets holding data: max %ld\n", f.orphans.load());
        printf("  database       grew %.3f MB with %ld entries made (%.1f KB an entry); %ld verifications\n",
               (double)db_growth / 1e6, created, created ? (double)db_growth / 1024.0 / (double)created : 0.0, verified);
        printf("  crowd          %ld (connections cut, uploads answered or readers opened)\n", count.load());
        fflush(stdout);
    }
    return 0;
}
