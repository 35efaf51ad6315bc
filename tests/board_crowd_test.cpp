// skerrow-board against a crowd, as a real process on the loopback with the
// addresses 127.0.0.2 to 127.0.0.200 as the crowd (one /24 network, or each
// its own with --ipv4-prefix 32) and 127.0.1.x as the people it must not
// crowd out: slots go to visitors, slow readers are cut with nothing left
// behind, a known game is answered without being played, the verifiers take
// each network in turn, upload bodies are few per address, replays are kept
// as the game writes them, and pictures stay within their descriptors and
// their budget.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store.h"
#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"
#include "support/gif_reading.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

const std::string HOST = "Host: 127.0.0.1\r\n";

std::string crowd_address(int i) { return "127.0.0." + std::to_string(2 + i % 199); }

std::string ten_minutes() { return read_bytes(std::string(SKERROW_SOURCE_DIR) + "/bench/data/ten-minutes.replay"); }

// The value of one sample line of the metrics, or 0 when it is not there.
double sample(const std::string& metrics, const std::string& name) {
    const size_t at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? 0 : std::atof(metrics.c_str() + at + name.size() + 2);
}

class BoardCrowd : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}) {
        board_.reset();
        std::filesystem::create_directories(folder_.path() + "/tmp");
        setenv("TMPDIR", (folder_.path() + "/tmp").c_str(), 1);
        if (std::find(extra.begin(), extra.end(), "--replay-tool") == extra.end())
            extra.insert(extra.end(), {"--replay-tool", "/nonexistent/skerrow-replay"});
        if (std::find(extra.begin(), extra.end(), "--workers") == extra.end()) extra.insert(extra.end(), {"--workers", "1"});
        board_ = std::make_unique<BoardProcess>(db(), extra);
        unsetenv("TMPDIR");
        ASSERT_TRUE(board_->ready()) << board_->log();
    }
    std::string db() const { return folder_.path() + "/board.sqlite"; }
    BoardProcess& board() { return *board_; }
    int port() const { return board_->port(); }

    // A request from an address, on a connection of its own, answered within seconds.
    int status_from(const std::string& from, const std::string& request, double seconds = 20) {
        RawConnection c(port(), from.c_str());
        if (!c.connected() || !c.send_all(request)) return 0;
        return raw_status(c.read_answer(seconds));
    }
    int visit(const std::string& from) {
        return status_from(from, "GET / HTTP/1.1\r\n" + HOST + "Connection: close\r\n\r\n");
    }
    std::string upload_from(const std::string& from, const std::string& body, double seconds = 60) {
        RawConnection c(port(), from.c_str());
        if (!c.connected()) return "";
        c.send_all("POST /api/replays HTTP/1.1\r\n" + HOST + "Connection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
        return c.read_answer(seconds);
    }
    std::string metrics() {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(30, 0);
        const auto r = c.Get("/metrics");
        return r ? r->body : "";
    }

    TempFolder folder_;
    std::unique_ptr<BoardProcess> board_;
};

const std::vector<std::string> NO_UPLOAD_LIMITS = {"--uploads-per-minute", "0", "--uploads-per-day", "0"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether the peer has closed the connection (or reset it) by now, whatever
// it sent before that is still unread.
bool closed_now(int fd) {
    tcp_info info{};
    socklen_t n = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0 || info.tcpi_state != TCP_ESTABLISHED;
}

// The lowest descriptor number the process has free: with its open-file
// limit there, it can open nothing more.
rlim_t lowest_free_descriptor(pid_t pid) {
    std::set<long> used;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::atol(e.path().filename().c_str()));
    rlim_t n = 0;
    while (used.count((long)n)) n++;
    return n;
}

TEST_F(BoardCrowd, ANetworkHoldsItsShareAndTheLeastUsedConnectionsMakeRoom) {
    start(with(NO_UPLOAD_LIMITS, {"--connections", "120", "--connections-per-network", "16", "--header-seconds", "60",
                                  "--idle-seconds", "60"}));
    // 199 addresses of one /24 open a connection each and send nothing: the
    // network holds 16, and while those are new the rest are refused.
    std::vector<int> crowd;
    for (int i = 0; i < 199; i++) {
        const int fd = small_window_connection(port(), crowd_address(i).c_str());
        ASSERT_GE(fd, 0);
        crowd.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(300));
    int open = 0;
    for (int fd : crowd) open += closed_now(fd) ? 0 : 1;
    EXPECT_EQ(open, 16);
    // A visitor from another network is served at once.
    EXPECT_EQ(visit("127.0.1.1"), 200);
    // Once they have waited a while for a request, the least used of the
    // crowded network make way: a visitor from it is served too, in the
    // place of its oldest.
    std::this_thread::sleep_for(milliseconds(1200));
    const int oldest = *std::find_if(crowd.begin(), crowd.end(), [](int fd) { return !closed_now(fd); });
    EXPECT_EQ(visit("127.0.0.201"), 200);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(closed_now(oldest)) << "the network's oldest idle connection was kept";
    open = 0;
    for (int fd : crowd) open += closed_now(fd) ? 0 : 1;
    EXPECT_EQ(open, 15);
    const std::string m = metrics();
    EXPECT_GE(sample(m, "skerrow_board_refusals_total{reason=\"network_connections\"}"), 199 - 16) << m;
    for (int fd : crowd) close(fd);

    // Each address a network of its own: the board itself fills, and the
    // least used connections of the most crowded networks make room.
    start(with(NO_UPLOAD_LIMITS, {"--connections", "100", "--ipv4-prefix", "32", "--header-seconds", "60",
                                  "--idle-seconds", "60"}));
    crowd.clear();
    int answered = 0, asked = 0;
    for (int i = 0; i < 199; i++) {
        const int fd = small_window_connection(port(), crowd_address(i).c_str());
        ASSERT_GE(fd, 0);
        crowd.push_back(fd);
        if (i % 20 == 19) {
            asked++;
            answered += visit("127.0.1." + std::to_string(1 + i / 20)) == 200;
        }
    }
    std::this_thread::sleep_for(milliseconds(800));
    open = 0;
    for (int fd : crowd) open += closed_now(fd) ? 0 : 1;
    EXPECT_EQ(answered, asked);
    EXPECT_LT(open, 100) << "the board let the crowd fill it";
    EXPECT_GE(open, 80) << "the board ended more than it needed to";
    EXPECT_EQ(visit("127.0.1.100"), 200);
    EXPECT_GT(sample(metrics(), "skerrow_board_refusals_total{reason=\"crowded\"}"), 0);
    for (int fd : crowd) close(fd);
}

TEST_F(BoardCrowd, SlowReadersShareOnePictureAndAreCutWithNothingLeftBehind) {
    start(with(NO_UPLOAD_LIMITS, {"--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay", "--media",
                                  SKERROW_MEDIA_DIR, "--min-rate", "100000", "--header-seconds", "60"}));
    ASSERT_EQ(raw_status(upload_from("127.0.1.2", genuine_replay(0))), 201);
    const std::string gif = "GET /replays/1.gif HTTP/1.1\r\n" + HOST + "\r\n";
    const auto until = steady_clock::now() + seconds(120);
    int status = 0;
    while (steady_clock::now() < until && (status = status_from("127.0.1.2", gif)) != 200)
        std::this_thread::sleep_for(milliseconds(200));
    ASSERT_EQ(status, 200);
    std::this_thread::sleep_for(milliseconds(300));
    const int files_before = open_files(board().pid());

    // Forty readers ask for the animation and read none of it.
    std::vector<int> readers;
    for (int i = 0; i < 40; i++) {
        const int fd = small_window_connection(port(), crowd_address(i).c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, gif.data(), gif.size(), MSG_NOSIGNAL), (ssize_t)gif.size());
        readers.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(700));
    // Their sockets and one descriptor of the picture for all of them.
    EXPECT_LE(open_files(board().pid()) - files_before, 40 + 1);
    // Below the least rate, each is cut; the board keeps none of what they
    // did not read, and holds no descriptor for them.
    const auto cut_by = steady_clock::now() + seconds(15);
    int cut = 0;
    while (steady_clock::now() < cut_by && cut < 40) {
        cut = 0;
        for (int fd : readers) cut += closed_now(fd) ? 1 : 0;
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_EQ(cut, 40);
    EXPECT_EQ(orphans_of_port(port()), 0);
    for (int fd : readers) close(fd);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LE(open_files(board().pid()), files_before);
    EXPECT_GE(sample(metrics(), "skerrow_board_refusals_total{reason=\"slow_reader\"}"), 40);
    // The picture is still served to a reader who reads.
    EXPECT_EQ(status_from("127.0.1.3", gif), 200);
}

TEST_F(BoardCrowd, AKnownGameIsAnsweredWithoutBeingPlayedAndOneBodySentManyTimesIsPlayedOnce) {
    start(with(NO_UPLOAD_LIMITS, {"--workers", "2"}));
    const std::string game = ten_minutes();
    ASSERT_EQ(raw_status(upload_from("127.0.1.2", game)), 201);
    // Renamed copies from sixty networks at once (one network may send only
    // a few bodies at a time): each the same game.
    std::vector<std::thread> senders;
    std::vector<int> statuses(60);
    for (int i = 0; i < 60; i++)
        senders.emplace_back([&, i] {
            statuses[i] = raw_status(upload_from("127.0." + std::to_string(10 + i) + ".2", renamed(game, numbered_name(i))));
        });
    for (std::thread& t : senders) t.join();
    for (int s : statuses) EXPECT_EQ(s, 409);
    std::string m = metrics();
    EXPECT_EQ(sample(m, "skerrow_board_verify_seconds_count"), 1) << m;

    // A new game's one body sent by forty at once: played once, one entry.
    const std::string fresh = distinct_game(7);
    senders.clear();
    statuses.assign(40, 0);
    for (int i = 0; i < 40; i++)
        senders.emplace_back([&, i] { statuses[i] = raw_status(upload_from("127.0." + std::to_string(100 + i) + ".2", fresh)); });
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 39);
    m = metrics();
    EXPECT_EQ(sample(m, "skerrow_board_verify_seconds_count"), 2) << m;
    EXPECT_GE(sample(m, "skerrow_board_uploads_total{outcome=\"same_game\"}"), 60) << m;
}

TEST_F(BoardCrowd, ACrowdsUploadsWaitBehindEachOtherNotBeforeAnHonestPlayers) {
    start(with(NO_UPLOAD_LIMITS, {"--workers", "1", "--queue", "2"}));
    std::vector<std::string> games;
    for (int n = 0; n < 60; n++) games.push_back(distinct_game(200 + n));
    std::vector<std::string> honest;
    for (int n = 0; n < 5; n++) honest.push_back(distinct_game(300 + n));
    // Eight addresses of one network keep the verifier and its queue full.
    // Each sends its game again while it is told the board is busy.
    std::atomic<bool> stop{false};
    std::atomic<int> next{0}, crowd_busy{0};
    std::vector<std::thread> crowd;
    for (int a = 0; a < 8; a++)
        crowd.emplace_back([&, a] {
            for (int n = next++; !stop && n < (int)games.size(); n = next++)
                while (!stop && raw_status(upload_from(crowd_address(a), games[(size_t)n])) == 503) {
                    crowd_busy++;
                    std::this_thread::sleep_for(milliseconds(5));
                }
        });
    std::this_thread::sleep_for(milliseconds(300));
    std::vector<int> statuses;
    for (const std::string& g : honest) statuses.push_back(raw_status(upload_from("127.0.1.2", g)));
    stop = true;
    for (std::thread& t : crowd) t.join();
    for (int s : statuses) EXPECT_EQ(s, 201);
    EXPECT_GT(crowd_busy.load(), 0) << "the crowd never filled the queue: the test proves nothing";
}

TEST_F(BoardCrowd, UploadBodiesAreAFewPerAddressAndNetworkAndTimedByTheirSize) {
    start(NO_UPLOAD_LIMITS);
    const std::string head = "POST /api/replays HTTP/1.1\r\n" + HOST + "Content-Length: 100000\r\n\r\nxx";
    // Two slow bodies from one address are taken; a third is told to wait.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 2; i++) {
        slow.push_back(std::make_unique<RawConnection>(port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->send_all(head));
    }
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(status_from("127.0.0.2", head, 10), 503);
    // Eight addresses of one network: that network has its few, and
    // another network's upload goes through.
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 40; i++) {
        crowd.push_back(std::make_unique<RawConnection>(port(), crowd_address(1 + i / 5).c_str()));
        crowd.back()->send_all(head);
    }
    std::this_thread::sleep_for(milliseconds(300));
    int refused = 0;
    for (auto& c : crowd) refused += c->closed_within(0) ? 1 : 0;
    // The network's eight places: two of 127.0.0.2's and six of theirs.
    EXPECT_EQ(refused, 40 - 6);
    EXPECT_EQ(raw_status(upload_from("127.0.1.2", genuine_replay(0))), 201);
    // A small body that stops coming is cut long before the 30 s a large one may take.
    RawConnection small(port(), "127.0.1.3");
    small.send_all("POST /api/replays HTTP/1.1\r\n" + HOST + "Content-Length: 2052\r\n\r\n" + std::string(100, 'x'));
    EXPECT_TRUE(small.closed_within(10));
}

// The SQLite file's size with its log folded in, with the board stopped.
int64_t database_bytes(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

TEST_F(BoardCrowd, ReplaysAreKeptAsTheGameWritesThemAndAGameWithNoInputIsRefused) {
    start(NO_UPLOAD_LIMITS);
    ASSERT_EQ(board().stop(SIGTERM), 0);
    const int64_t empty = database_bytes(db());
    start(NO_UPLOAD_LIMITS);
    // Padded to 1 MB, with junk after the record's end in its last block.
    std::vector<std::string> games;
    for (int n = 0; n < 6; n++) games.push_back(distinct_game(400 + n));
    for (size_t n = 0; n < games.size(); n++) {
        std::string padded = games[n];
        padded.resize(1u << 20, n % 2 ? '\0' : 'J');
        // Junk in the zero tail too, past the pair that ends the record.
        size_t zeros = 0;
        while (zeros < games[n].size() && games[n][games[n].size() - 1 - zeros] == '\0') zeros++;
        const size_t junk = zeros > 2 ? (zeros - 2) & ~(size_t)1 : 0;
        if (n % 2 == 0) padded.replace(games[n].size() - junk, junk, std::string(junk, 'J'));
        const std::string answer = upload_from(crowd_address((int)n), padded);
        ASSERT_EQ(raw_status(answer), 201) << answer;
        httplib::Client c("127.0.0.1", port());
        const auto file = c.Get(("/replays/" + std::to_string(n + 1)).c_str());
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->body == games[n]) << "entry " << n + 1 << " kept " << file->body.size() << " bytes";
    }
    // Padded otherwise, it is another file of the same game, answered
    // without being played.
    std::string again = games[1];
    again.resize(300000, '\0');
    const std::string known = upload_from("127.0.1.2", again);
    EXPECT_EQ(raw_status(known), 409) << known;

    // No input at all: refused before it is played, in one line.
    const std::string refused = upload_from("127.0.1.2", no_input_replay(4242));
    EXPECT_EQ(raw_status(refused), 422);
    const json why = json::parse(refused.substr(refused.find("\r\n\r\n") + 4));
    EXPECT_NE(why["error"].get<std::string>().find("no input"), std::string::npos) << why;
    EXPECT_EQ(why["error"].get<std::string>().find('\n'), std::string::npos);
    EXPECT_EQ(sample(metrics(), "skerrow_board_verify_seconds_count"), 6);

    ASSERT_EQ(board().stop(SIGTERM), 0);
    EXPECT_LT(database_bytes(db()) - empty, (int64_t)games.size() * 10 * 1024);
}

TEST_F(BoardCrowd, APictureIsKeptWhenItCannotBeOpenedAndALongGameIsAnimatedByItsEnd) {
    start(with(NO_UPLOAD_LIMITS, {"--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay", "--media",
                                  SKERROW_MEDIA_DIR, "--header-seconds", "60", "--idle-seconds", "60"}));
    ASSERT_EQ(raw_status(upload_from("127.0.1.2", ten_minutes())), 201);
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(30, 0);
    const auto until = steady_clock::now() + seconds(120);
    std::string gif;
    while (steady_clock::now() < until) {
        const auto got = c.Get("/replays/1.gif");
        if (got && got->status == 200) {
            gif = got->body;
            break;
        }
        std::this_thread::sleep_for(milliseconds(200));
    }
    ASSERT_EQ(gif.compare(0, 3, "GIF"), 0);
    // The last minute of the game, not all ten.
    folder_.write_file("end.gif", gif);
    DecodedGif decoded;
    ASSERT_TRUE(decode_gif(folder_.path() + "/end.gif", decoded)) << decoded.error;
    int centiseconds = 0;
    for (int d : decoded.delays) centiseconds += d;
    EXPECT_GT(centiseconds, 50 * 100);
    EXPECT_LE(centiseconds, 61 * 100);

    // Out of descriptors for a moment: the picture cannot be opened, is not
    // dropped, and is served again, not made again, once they are back.
    RawConnection kept(port(), "127.0.1.3");
    const std::string ask = "GET /replays/1.gif HTTP/1.1\r\n" + HOST + "\r\n";
    ASSERT_TRUE(kept.send_all("GET / HTTP/1.1\r\n" + HOST + "\r\n"));
    ASSERT_EQ(raw_status(kept.read_answer(10)), 200);
    rlimit was{};
    ASSERT_EQ(prlimit(board().pid(), RLIMIT_NOFILE, nullptr, &was), 0);
    const rlimit none = {lowest_free_descriptor(board().pid()), was.rlim_max};
    ASSERT_EQ(prlimit(board().pid(), RLIMIT_NOFILE, &none, nullptr), 0);
    ASSERT_TRUE(kept.send_all(ask));
    EXPECT_EQ(raw_status(kept.read_answer(10)), 503);
    ASSERT_EQ(prlimit(board().pid(), RLIMIT_NOFILE, &was, nullptr), 0);
    ASSERT_TRUE(kept.send_all(ask));
    const std::string served = kept.read_answer(30);
    EXPECT_EQ(raw_status(served), 200);
    EXPECT_EQ(sample(metrics(), "skerrow_board_pictures_total{kind=\"gif\",how=\"made\"}"), 1);

    // A cache too small for it: made once, then never served nor made again.
    start(with(NO_UPLOAD_LIMITS, {"--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay", "--media",
                                  SKERROW_MEDIA_DIR, "--gif-cache-mb", "1"}));
    // The video too: the tool is stopped once its file passes the budget.
    httplib::Client d("127.0.0.1", port());
    for (const char* path : {"/replays/1.gif", "/replays/1.mp4"}) {
        SCOPED_TRACE(path);
        int status = 0;
        const auto until_refused = steady_clock::now() + seconds(600);
        while (steady_clock::now() < until_refused && (status = d.Get(path)->status) == 503)
            std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(status, 404);
        const auto again = d.Get(path);
        EXPECT_EQ(again->status, 404);
        EXPECT_NE(again->body.find("larger than the board keeps"), std::string::npos) << again->body;
        EXPECT_EQ(sample(metrics(), "skerrow_board_gif_queue"), 0);
    }
    EXPECT_EQ(sample(metrics(), "skerrow_board_gif_cache_bytes"), 0);
}

TEST(BoardCrowdPostgres, PicturesKeepWithinTheirBudgetOnDiskWithNoLog) {
    if (!PostgresServer::missing().empty()) GTEST_SKIP() << PostgresServer::missing();
    PostgresServer server;
    ASSERT_TRUE(server.running()) << server.error();
    std::unique_ptr<Store> store = open_store(server.url());
    PGconn* look = PQconnectdb(server.url().c_str());
    ASSERT_EQ(PQstatus(look), CONNECTION_OK);
    auto number = [&](const char* sql) {
        PGresult* r = PQexec(look, sql);
        const int64_t n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        return n;
    };
    const int64_t wal_before = number("SELECT pg_current_wal_lsn() - '0/0'");
    // Pictures made over and over, four times the budget's worth, each
    // incompressible.
    const uint64_t budget = 2u << 20;
    std::mt19937 random(7);
    for (int i = 0; i < 32; i++) {
        std::string bytes(256 * 1024, '\0');
        for (char& b : bytes) b = (char)(random() & 0xFF);
        ASSERT_EQ(store->claim_picture(i, 0, 1000 + i, 0).state, PictureClaim::MINE);
        store->picture_made(i, 0, bytes, budget);
    }
    const int64_t on_disk = number("SELECT pg_total_relation_size('pictures')");
    const int64_t wal = number("SELECT pg_current_wal_lsn() - '0/0'") - wal_before;
    EXPECT_LE(on_disk, (int64_t)(budget + budget / 4)) << on_disk << " bytes on disk for a budget of " << budget;
    EXPECT_LT(wal, 1 << 20) << wal << " bytes of WAL for pictures";
    // The most recent are there for the other servers.
    EXPECT_EQ(store->claim_picture(31, 0, 5000, 0).state, PictureClaim::MADE);
    PQfinish(look);
}

}  // namespace
