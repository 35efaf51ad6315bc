// A running skerrow-board under attack on the loopback: slow clients that
// send a header byte now and then from many addresses, a header flood, and
// multi-range asks, while one visitor reads the front page. Prints the
// visitor's latencies and the server's memory and open files; asserts nothing.
//
// Usage: board_attack_bench PORT PID [--slow N] [--flooders N] [--seconds S]
//   defaults: 300 slow clients (5 an address from 127.0.0.2 on), 4 flooders,
//   20 seconds. PID is the board's, for /proc. The board listens on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

int connect_from(int port, const std::string& from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (bind(fd, (sockaddr*)&local, sizeof local) != 0 || connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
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

// One GET / on a fresh connection; milliseconds, or -1 when it failed.
double visit(int port) {
    const Clock::time_point start = Clock::now();
    const int fd = connect_from(port, "127.0.0.1");
    if (fd < 0) return -1;
    send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string got;
    char buffer[16384];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, (size_t)n);
    }
    close(fd);
    if (got.compare(0, 12, "HTTP/1.1 200") != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long status_kb(int pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key));
    return -1;
}

int open_files(int pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p / 100.0 * (double)v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: board_attack_bench PORT PID [--slow N] [--flooders N] [--seconds S]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int port = std::atoi(argv[1]), pid = std::atoi(argv[2]);
    int slow = 300, flooders = 4, seconds = 20;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--slow")) slow = std::atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--flooders")) flooders = std::atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> slow_cut{0}, flood_bytes{0}, flood_cut{0}, ranged{0};

    // Slow clients: a header byte every second; a cut one comes back.
    std::thread slow_thread([&] {
        std::vector<int> fds(slow, -1);
        const std::string header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<size_t> at(slow, 0);
        while (!stop) {
            for (int i = 0; i < slow && !stop; i++) {
                if (fds[i] < 0) fds[i] = connect_from(port, "127.0.0." + std::to_string(2 + i / 5));
                if (fds[i] < 0) continue;
                const char byte = at[i] < header.size() ? header[at[i]] : 's';
                at[i]++;
                if (!send_all(fds[i], std::string(1, byte))) {
                    close(fds[i]);
                    fds[i] = -1;
                    at[i] = 0;
                    slow_cut++;
                }
            }
            for (int k = 0; k < 10 && !stop; k++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    });
    // Header floods: endless small headers as fast as the server takes them.
    std::vector<std::thread> flood;
    for (int f = 0; f < flooders; f++)
        flood.emplace_back([&, f] {
            const std::string from = "127.0.1." + std::to_string(1 + f);
            const std::string lines = [] {
                std::string s;
                for (int i = 0; i < 256; i++) s += "X-Flood: " + std::string(40, 'f') + "\r\n";
                return s;
            }();
            while (!stop) {
                const int fd = connect_from(port, from);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                while (!stop && send_all(fd, lines)) flood_bytes += (long)lines.size();
                close(fd);
                flood_cut++;
            }
        });
    // Thirty ranges of a replay, over and over.
    std::thread ranges([&] {
        std::string thirty = "bytes=0-";
        for (int i = 0; i < 29; i++) thirty += ",0-";
        while (!stop) {
            const int fd = connect_from(port, "127.0.2.1");
            if (fd < 0) continue;
            send_all(fd, "GET /replays/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + thirty + "\r\nConnection: close\r\n\r\n");
            char buffer[65536];
            while (recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            close(fd);
            ranged++;
        }
    });

    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<double> ms;
    long failed = 0, rss_max = 0, fds_max = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    Clock::time_point next_sample = Clock::now();
    while (Clock::now() < end) {
        const double t = visit(port);
        if (t < 0) failed++;
        else ms.push_back(t);
        if (Clock::now() >= next_sample) {
            rss_max = std::max(rss_max, status_kb(pid, "VmRSS:"));
            fds_max = std::max<long>(fds_max, open_files(pid));
            next_sample += std::chrono::milliseconds(500);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    slow_thread.join();
    for (std::thread& t : flood) t.join();
    ranges.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    printf("attack: %d slow clients (5 an address), %d header flooders, 30-range asks, %d s\n", slow, flooders, seconds);
    printf("GET /      %zu answered, %ld failed  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", ms.size(), failed,
           percentile(ms, 50), percentile(ms, 99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    printf("server     VmRSS max %ld kB, VmHWM %ld kB, open files max %ld, after %d\n", rss_max,
           status_kb(pid, "VmHWM:"), fds_max, open_files(pid));
    printf("attackers  slow clients cut %ld times, flood connections cut %ld (%.1f MB sent), %ld range asks\n",
           slow_cut.load(), flood_cut.load(), (double)flood_bytes.load() / 1e6, ranged.load());
    return 0;
}
