// skerrow-board against hostile clients, as a real process on the loopback:
// ambiguous framing and oversized requests are refused and closed with
// nothing smuggled through, ranges never cost more than the file, slow and
// crowding clients cannot hold the service, uploads are limited per address,
// animations are made off the request path within a budget, and the metrics
// and health answers tell the truth.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/board_support.h"
#include "support/game_fixture.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Ends in its own CRLF, so it can be put straight between a request line and further fields. The
// blank line that closes the headers is left to whoever uses it. SMUGGLED is built from it at
// start-up, so it has to stay defined above.
const std::string HOST = "Host: 127.0.0.1\r\n";
// Asked for after every hostile request on the same connection: it must
// never be answered, or the request before it was read two ways.
const std::string SMUGGLED = "GET /api/boards HTTP/1.1\r\n" + HOST + "\r\n";

// Each test starts its own board with the options it needs, and may start another later. Requests
// go through get() and post() when ordinary ones will do, and through RawConnection when the exact
// bytes, the source address or the pace matter.
class FrontDoor : public ::testing::Test {
protected:
    // Stops any earlier board before starting the next, because both use the same database file.
    // The function returns void because ASSERT_TRUE needs that.
    void start(std::vector<std::string> extra = {}) {
        board_.reset();
        std::filesystem::create_directories(folder_.path() + "/tmp");
        // Set in the test's own environment just while the board is constructed, for the child
        // process to inherit, and removed again right after.
        setenv("TMPDIR", (folder_.path() + "/tmp").c_str(), 1);
        // Unless a test names a replay tool, the board gets a path where there is none, so that
        // tests not about animations do not depend on the tool.
        if (std::find(extra.begin(), extra.end(), "--replay-tool") == extra.end())
            extra.insert(extra.end(), {"--replay-tool", "/nonexistent/skerrow-replay"});
        // Exactly one worker: the metrics test expects to find one worker process, and to leave
        // the board unhealthy by killing it.
        extra.insert(extra.end(), {"--workers", "1"});
        board_ = std::make_unique<BoardProcess>(db(), extra);
        unsetenv("TMPDIR");
        ASSERT_TRUE(board_->ready()) << board_->log();
    }
    // The same path for every start() within a test, so a restarted board opens the database the
    // previous one left. The animation test measures that file before and after.
    std::string db() const { return folder_.path() + "/board.sqlite"; }
    BoardProcess& board() { return *board_; }
    int port() const { return board_->port(); }

    // A new client, and so a new connection, for each call: no request depends on what an earlier
    // one did to its connection.
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(30, 0);
        return c.Get(path.c_str(), headers);
    }
    httplib::Result post(const std::string& body, const httplib::Headers& headers = {}) {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(60, 0);
        return c.Post("/api/replays", headers, body, "application/octet-stream");
    }
    // 0 stands for no answer at all, so a dropped connection shows up as a wrong status instead of
    // a dereferenced empty result.
    int status_of(const httplib::Result& r) { return r ? r->status : 0; }

    // Declared before board_, so it is destroyed after it: the board object goes first, then the
    // folder holding its database.
    TempFolder folder_;
    std::unique_ptr<BoardProcess> board_;
};

// Zero turns a limit off. Tests that upload for other reasons use this, so that a 429 cannot stand
// in for the answer they are checking.
const std::vector<std::string> NO_UPLOAD_LIMITS = {"--uploads-per-minute", "0", "--uploads-per-day", "0"};

// Frames the body as a single chunk followed by the closing zero chunk. The size is in
// hexadecimal: 100 bytes are announced as "64". The body must not be empty, since its own size
// line would then already end the message.
std::string chunked(const std::string& body) {
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

TEST_F(FrontDoor, AmbiguousOrOversizedRequestsAreRefusedAndClosedWithNothingSmuggled) {
    // Without limits, since the cases all come from one address and each must be refused for its
    // own fault.
    start(NO_UPLOAD_LIMITS);
    const std::string replay = genuine_replay(0);
    // A request line and Host, but no blank line: each case adds its own fields and ends the
    // headers itself. Within this test the name hides the fixture's post().
    const std::string post = "POST /api/replays HTTP/1.1\r\n" + HOST;
    std::string many_headers = "GET / HTTP/1.1\r\n" + HOST;
    // The fields are tiny, 1390 bytes in all, so it is their number that must earn the 431. The
    // size of a header has its own case below.
    for (int i = 0; i < 150; i++) many_headers += "X-" + std::to_string(i) + ": a\r\n";
    std::string big_chunks;
    // Each chunk is 0x10000 = 65536 bytes, so 21 of them carry 1376256. No field announces that
    // total; the server can know it only by adding up the chunks as they arrive.
    for (int i = 0; i < 21; i++) big_chunks += "10000\r\n" + std::string(65536, 'a') + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Where a case announces a body it does not send, the request appended later fills the gap.
    // With "Content-Length : 45", for example, a server honouring the field would swallow the 45
    // bytes of SMUGGLED as a body, while one ignoring it would answer them as a second request.
    // Only refusing and closing leaves no room for two readings.
    const Case cases[] = {
        {"Transfer-Encoding with Content-Length", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"two Content-Lengths", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"a signed Content-Length", post + "Content-Length: +5\r\n\r\nhello", 400},
        {"a Content-Length with letters", post + "Content-Length: 5abc\r\n\r\nhello", 400},
        {"a Content-Length list", post + "Content-Length: 5, 5\r\n\r\nhello", 400},
        {"Transfer-Encoding twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
        {"a bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400},
        {"a bad request line with a request in its body",
         "GET / HTTP/1.1 extra\r\n" + HOST + "Content-Length: " + std::to_string(SMUGGLED.size()) + "\r\n\r\n" + SMUGGLED,
         400},
        {"a raw NUL in the target", std::string("GET /replays/1") + '\0' + "x HTTP/1.1\r\n" + HOST + "\r\n", 400},
        {"a body on a GET", "GET / HTTP/1.1\r\n" + HOST + "Content-Length: 3\r\n\r\nabc", 400},
        {"a compressed upload", post + "Content-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", 415},
        {"200 MB announced", post + "Content-Length: 200000000\r\n\r\n" + std::string(1000, 'a'), 413},
        {"1.3 MB in chunks", post + "Transfer-Encoding: chunked\r\n\r\n" + big_chunks + "0\r\n\r\n", 413},
        {"150 header fields", many_headers + "\r\n", 431},
        {"a 100 KB header", "GET / HTTP/1.1\r\n" + HOST + "X-Big: " + std::string(100000, 'b') + "\r\n\r\n", 431},
        {"an unknown method", "DELETE / HTTP/1.1\r\n" + HOST + "\r\n", 405},
        {"white space before a field's colon, a request for its body",
         post + "Content-Length : " + std::to_string(SMUGGLED.size()) + "\r\n\r\n", 400},
        {"a tab in a field name", "GET / HTTP/1.1\r\n" + HOST + "X\tA: b\r\n\r\n", 400},
        {"a control byte in a field name", "GET / HTTP/1.1\r\n" + HOST + "X\x01" "A: b\r\n\r\n", 400},
        {"an obs-fold line", "GET / HTTP/1.1\r\n" + HOST + "X-A: one\r\n two\r\n\r\n", 400},
        {"a folded Content-Length", post + "X-A: a\r\n Content-Length: 5\r\n\r\nhello", 400},
        {"a bare LF between fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1\nX-A: b\r\n\r\n", 400},
        {"a bare LF after the request line", "GET / HTTP/1.1\n" + HOST + "\r\n", 400},
        {"bare LFs only", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
        {"a bare LF ending the fields, a body behind it", post + "Content-Length: 5\r\n\nhello", 400},
        {"1.5 MB announced, waiting for 100 Continue", post + "Content-Length: 1500000\r\nExpect: 100-continue\r\n\r\n", 413},
        {"a 3 KB target", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n" + HOST + "\r\n", 414},
        {"a 30 KB query", "GET /?q=" + std::string(30000, 'a') + " HTTP/1.1\r\n" + HOST + "\r\n", 414},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new connection per case, because every refusal is expected to close the one it came
        // on.
        RawConnection conn(port());
        ASSERT_TRUE(conn.connected());
        // Both requests go out together, so the second is on its way before the refusal can be
        // read.
        conn.send_all(c.request + SMUGGLED);
        bool closed = false;
        const std::string answer = conn.read_until_closed(20, closed);
        EXPECT_EQ(raw_status(answer), c.status) << answer.substr(0, 300);
        EXPECT_TRUE(closed) << "the connection stayed open after the refusal";
        // The whole of what was read is searched, not just the first status line. GET /api/boards
        // answers 200 when it is taken as a request, as the check after the loop shows, so a
        // second reading would be seen here.
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << "the smuggled request was answered";
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << "asked for a body it refuses";
    }
    // Nothing of the above was taken as an upload, and the server goes on.
    const auto boards = get("/api/boards");
    ASSERT_EQ(status_of(boards), 200);
    const json listed = json::parse(boards->body);
    // Several cases carried a body to the upload address; a board with an entry would mean one of
    // them had been stored.
    for (const json& b : listed["boards"]) EXPECT_TRUE(b["entries"].empty());
    // A well-framed chunked upload is an ordinary upload.
    RawConnection conn(port());
    // Shows that the refusals above were not of chunked bodies as such. "Connection: close" lets
    // the answer end with the connection.
    conn.send_all(post + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked(replay));
    EXPECT_EQ(raw_status(conn.read_answer(60)), 201);
}

// The first upload to a new database gets id 1, so "01" and "001" would name the same entry if
// they were merely read as numbers. They must be 404, with or without a suffix and on the watch
// page too.
TEST_F(FrontDoor, AnEntryHasOneAddress) {
    start(NO_UPLOAD_LIMITS);
    ASSERT_EQ(status_of(post(genuine_replay(0))), 201);
    EXPECT_EQ(status_of(get("/replays/1")), 200);
    for (const char* path : {"/replays/01", "/replays/001", "/replays/01.gif", "/replays/01.png", "/watch/01", "/replays/0"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(status_of(get(path)), 404);
    }
}

TEST_F(FrontDoor, RangesAreOneRangeOrTheWholeFileNeverMore) {
    start(NO_UPLOAD_LIMITS);
    const std::string replay = genuine_replay(0);
    const auto made = post(replay);
    ASSERT_EQ(status_of(made), 201);
    const std::string path = "/replays/" + std::to_string(json::parse(made->body)["id"].get<int64_t>());
    std::string thirty = "bytes=0-";
    // Thirty ranges, each asking for the entire file. Served as asked, the answer would be thirty
    // times the replay; the test expects the file once, with a plain 200.
    for (int i = 0; i < 29; i++) thirty += ",0-";
    const size_t n = replay.size();
    struct Case {
        std::string range;
        int status;
        std::string body, content_range;
    };
    const Case cases[] = {
        {thirty, 200, replay, ""},
        {"bytes=0-9,20-29", 200, replay, ""},
        {"bytes=10-19", 206, replay.substr(10, 10), "bytes 10-19/" + std::to_string(n)},
        {"bytes=-5", 206, replay.substr(n - 5), "bytes " + std::to_string(n - 5) + "-" + std::to_string(n - 1) + "/" + std::to_string(n)},
        {"bytes=100-", 206, replay.substr(100), "bytes 100-" + std::to_string(n - 1) + "/" + std::to_string(n)},
        {"bytes=0-999999", 206, replay, "bytes 0-" + std::to_string(n - 1) + "/" + std::to_string(n)},
        {"bytes=" + std::to_string(n) + "-", 416, "", "bytes */" + std::to_string(n)},
        {"lines=0-5", 200, replay, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const auto r = get(path, {{"Range", c.range}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // The body of a 416 is left open, so the board may explain itself there.
        if (c.status != 416) {
            // Compared inside EXPECT_TRUE so that a failure prints a length and not two binary
            // replays.
            EXPECT_TRUE(r->body == c.body) << r->body.size() << " bytes";
        }
        // An absent header reads as an empty string, so the 200 cases also check that no
        // Content-Range was sent.
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range);
    }
}

TEST_F(FrontDoor, PagesCannotBeFramedAndTheLogEscapesWhatClientsSend) {
    start();
    // A page, a style sheet, an API answer and a 404: the headers must be on errors and data as
    // well as on pages.
    for (const char* path : {"/", "/style.css", "/api/boards", "/no-such-page"}) {
        const auto r = get(path);
        ASSERT_TRUE(r);
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << path;
        EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path;
    }
    RawConnection conn(port());
    // Escape and delete bytes in both the method and the target. The method is unknown, so the
    // answer is 405, and the refused request must still be logged.
    conn.send_all("G\x1bT /\x1b[2J\x7f HTTP/1.1\r\n" + HOST + "Connection: close\r\n\r\n");
    EXPECT_EQ(raw_status(conn.read_answer(10)), 405);
    RawConnection other(port());
    other.send_all("GET /\x1b]0;owned\x07 HTTP/1.1\r\n" + HOST + "Connection: close\r\n\r\n");
    // Any status will do here; what counts is how the target is written to the log.
    EXPECT_NE(raw_status(other.read_answer(10)), 0);
    // The log is written by another process, so it gets a moment to catch up with the answers.
    std::this_thread::sleep_for(milliseconds(300));
    const std::string log = board().log();
    // The log must hold the escape spelled out as the four characters \x1B, not the byte 0x1B,
    // which a terminal showing the log would act on.
    EXPECT_NE(log.find("G\\x1BT /\\x1B[2J\\x7F 405"), std::string::npos) << log;
    EXPECT_NE(log.find("/\\x1B]0;owned\\x07"), std::string::npos) << log;
    // Bytes from 0x80 up fail as well: where char is signed they are negative and below 0x20, and
    // where it is unsigned they are above 0x7F.
    for (char c : log) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "a raw byte " << (int)(unsigned char)c;
}

// Sends a request a byte at a time, every interval, until the server closes
// the connection or the bytes run out.
struct Trickler {
    std::unique_ptr<RawConnection> conn;
    // What has not been sent yet; a byte is erased once it has been handed to the connection.
    std::string rest;
    // Set once the server is seen to have closed the connection, and never cleared.
    bool cut = false;
};

TEST_F(FrontDoor, SlowAndCrowdingClientsCannotHoldTheService) {
    // Each address a network of its own, so that only the per-address limit
    // and the deadlines are at work here (see board_crowd_test.cpp for networks).
    start({"--header-seconds", "2", "--body-seconds", "3", "--idle-seconds", "30", "--connections-per-address", "8",
           "--uploads-per-minute", "0", "--ipv4-prefix", "32"});
    // 200 clients from 40 addresses, each sending a header byte every 200 ms:
    // never idle, so only the deadline ends them.
    std::vector<Trickler> slow;
    for (int i = 0; i < 200; i++) {
        const std::string from = "127.0.0." + std::to_string(2 + i / 5);
        // 241 bytes without a closing blank line. At one byte every 200 ms they last over 48
        // seconds, far longer than the loop below, so no sender runs out or completes its header.
        slow.push_back({std::make_unique<RawConnection>(port(), from.c_str()),
                        "GET / HTTP/1.1\r\n" + HOST + "X-Slow: " + std::string(200, 's'), false});
        ASSERT_TRUE(slow.back().conn->connected());
    }
    // One more sends its headers, then its body a byte at a time.
    Trickler body{std::make_unique<RawConnection>(port(), "127.0.0.100"), std::string(5000, 'b'), false};
    // The headers go at once, so this connection meets the header deadline and only the body can
    // be late: 5000 bytes at this pace would take over 16 minutes.
    body.conn->send_all("POST /api/replays HTTP/1.1\r\n" + HOST + "Content-Length: 5000\r\n\r\n");
    const auto started = steady_clock::now();
    int served = 0, asked = 0;
    // Eight seconds leaves ample room after both deadlines, two seconds for headers and three for
    // a body.
    while (steady_clock::now() - started < seconds(8)) {
        for (Trickler* t : {&body}) {
            if (!t->cut && !t->rest.empty() && t->conn->send_all(t->rest.substr(0, 1))) t->rest.erase(0, 1);
        }
        for (Trickler& t : slow) {
            if (t.cut) continue;
            // A send can still succeed just after the other side has closed, so a successful one
            // is not proof enough and the connection is also checked for closure.
            if (!t.conn->send_all(t.rest.substr(0, 1)) || t.conn->closed_within(0)) t.cut = true;
            else t.rest.erase(0, 1);
        }
        if (!body.cut && body.conn->closed_within(0)) body.cut = true;
        // Meanwhile an ordinary visitor is answered every time.
        asked++;
        if (status_of(get("/")) == 200) served++;
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_EQ(served, asked);
    int still_open = 0;
    // The condition covers both tests: a connection counts as open only if it was not cut earlier
    // and does not close within another second.
    for (Trickler& t : slow) still_open += t.cut || t.conn->closed_within(1) ? 0 : 1;
    EXPECT_EQ(still_open, 0) << "header senders outlived their deadline";
    EXPECT_TRUE(body.cut || body.conn->closed_within(1)) << "a body sender outlived its deadline";

    // One address may hold eight connections; more are closed at once,
    // while other addresses are served as ever.
    std::vector<std::unique_ptr<RawConnection>> crowd;
    // These send nothing. With the idle limit at 30 seconds, a connection closed this early was
    // closed for crowding.
    for (int i = 0; i < 20; i++) crowd.push_back(std::make_unique<RawConnection>(port(), "127.0.0.200"));
    std::this_thread::sleep_for(milliseconds(500));
    int refused = 0;
    for (auto& c : crowd) refused += c->closed_within(0.1) ? 1 : 0;
    // Twenty opened less the eight allowed.
    EXPECT_EQ(refused, 12);
    EXPECT_EQ(status_of(get("/")), 200);
    const std::string metrics = get("/metrics")->body;
    // One refusal for each of the 200 slow senders, so a deadline is neither missed nor counted
    // twice.
    EXPECT_NE(metrics.find("skerrow_board_refusals_total{reason=\"header_deadline\"} 200"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("skerrow_board_refusals_total{reason=\"body_deadline\"} 1"), std::string::npos) << metrics;
}

TEST_F(FrontDoor, UploadsAreLimitedPerAddressWhateverTheirAnswer) {
    // Not a replay, so it is answered 400, yet it still uses up allowance. That makes it a cheap
    // way to spend a limit.
    const std::string garbage(100, 'x');
    {
        // Two uploads may come at once, after which two a minute means a new one every 30 seconds.
        // That is where the upper bound on Retry-After below comes from.
        start({"--uploads-per-minute", "2", "--upload-burst", "2", "--uploads-per-day", "0"});
        EXPECT_EQ(status_of(post(garbage)), 400);
        EXPECT_EQ(status_of(post(genuine_replay(0))), 201);
        // Claiming another address means nothing unless the board trusts a proxy.
        const auto limited = post(genuine_replay(1), {{"X-Forwarded-For", "192.0.2.7"}});
        ASSERT_TRUE(limited);
        EXPECT_EQ(limited->status, 429);
        const int retry = std::atoi(limited->get_header_value("Retry-After").c_str());
        EXPECT_GE(retry, 1);
        EXPECT_LE(retry, 30);
        EXPECT_TRUE(json::parse(limited->body).contains("error"));
        // Another address has its own allowance.
        RawConnection other(port(), "127.0.0.2");
        // Sent raw to choose the source address. A 400 means the upload was let through and
        // judged; an exhausted allowance would have given 429.
        other.send_all("POST /api/replays HTTP/1.1\r\n" + HOST + "Content-Length: 100\r\nConnection: close\r\n\r\n" +
                       garbage);
        EXPECT_EQ(raw_status(other.read_answer(20)), 400);
    }
    {
        // With the limit per minute off, only the daily count can refuse. Three bad uploads spend
        // it, so the good replay that follows gets 429.
        start({"--uploads-per-minute", "0", "--uploads-per-day", "3"});
        for (int i = 0; i < 3; i++) EXPECT_EQ(status_of(post(garbage)), 400);
        const auto limited = post(genuine_replay(2));
        ASSERT_TRUE(limited);
        EXPECT_EQ(limited->status, 429);
        EXPECT_GE(std::atoi(limited->get_header_value("Retry-After").c_str()), 1);
        // The seconds in a day, the longest a daily limit can ask anyone to wait.
        EXPECT_LE(std::atoi(limited->get_header_value("Retry-After").c_str()), 86400);
    }
    {
        // All four requests reach the board from the same socket address with an allowance of one,
        // so the third can get 400 only if the forwarded address is what is counted.
        start({"--trust-proxy", "--uploads-per-minute", "1", "--upload-burst", "1", "--uploads-per-day", "0"});
        EXPECT_EQ(status_of(post(garbage, {{"X-Forwarded-For", "192.0.2.1"}})), 400);
        EXPECT_EQ(status_of(post(garbage, {{"X-Forwarded-For", "192.0.2.1"}})), 429);
        // The last address is the one the board's own proxy added.
        EXPECT_EQ(status_of(post(garbage, {{"X-Forwarded-For", "192.0.2.1, 192.0.2.2"}})), 400);
        // A different first address but the same last one shares the allowance already spent,
        // which shows that the part a client could write itself is ignored.
        EXPECT_EQ(status_of(post(garbage, {{"X-Forwarded-For", "192.0.2.9, 192.0.2.2"}})), 429);
    }
}

// The board's verifier workers: its children running --verify-worker.
std::vector<pid_t> verifier_workers(pid_t board) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* d = proc ? readdir(proc) : nullptr) {
        // Names that are not numbers, such as "self", become 0 and are skipped.
        const pid_t pid = (pid_t)std::atoi(d->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or a ")", so the
        // fields are read from after the last one. From "42 (a) b) S 7" this leaves " S 7": state
        // S, parent 7. A process that ended in the meantime gives an empty line and is skipped.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string command((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        // A killed worker stays listed as a zombie until its parent collects it, so state Z does
        // not count as a worker.
        if (parent == board && state != 'Z' && command.find("--verify-worker") != std::string::npos)
            found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
}

// The value of one sample line of the metrics, or -1 when it is not there.
double sample(const std::string& metrics, const std::string& name) {
    // The newline before and the space after make the name match a whole sample name at the start
    // of a line, not a "# TYPE" line or a longer name. A sample on the very first line would not
    // be found.
    const size_t at = metrics.find("\n" + name + " ");
    // Skips the newline, the name and the space: for "ab" in "\nab 7" the number starts at 0 + 2 +
    // 2 = 4.
    return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + name.size() + 2);
}

TEST_F(FrontDoor, MetricsCountWhatHappenedAndHealthNeedsAWorkerAndTheDatabase) {
    start(NO_UPLOAD_LIMITS);
    // The samples below are exact counts, so each request here matters; another GET of "/" before
    // the metrics are read would break the first of them.
    EXPECT_EQ(status_of(get("/")), 200);
    EXPECT_EQ(status_of(post(genuine_replay(0))), 201);
    // The same replay again is 200 rather than 201: it is already on the board. It counts as
    // "known" and, like the garbage after it, adds nothing to the verification count, which stays
    // at 1.
    EXPECT_EQ(status_of(post(genuine_replay(0))), 200);
    EXPECT_EQ(status_of(post(std::string(100, 'x'))), 400);
    const auto health = get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    std::string m = get("/metrics")->body;
    EXPECT_EQ(sample(m, "skerrow_board_requests_total{route=\"/\",status=\"200\"}"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_requests_total{route=\"/api/replays\",status=\"201\"}"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_requests_total{route=\"/api/replays\",status=\"400\"}"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_uploads_total{outcome=\"created\"}"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_uploads_total{outcome=\"known\"}"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_uploads_total{outcome=\"not_a_replay\"}"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_verify_seconds_count"), 1) << m;
    // The +Inf bucket of a histogram takes in every observation, so it must equal the count.
    EXPECT_EQ(sample(m, "skerrow_board_verify_seconds_bucket{le=\"+Inf\"}"), 1) << m;
    EXPECT_GT(sample(m, "skerrow_board_verify_seconds_sum"), 0) << m;
    EXPECT_EQ(sample(m, "skerrow_board_verify_queue"), 0) << m;
    EXPECT_EQ(sample(m, "skerrow_board_workers_alive"), 1) << m;
    EXPECT_NE(m.find("# TYPE skerrow_board_verify_seconds histogram"), std::string::npos);

    // Without a live worker the board is not healthy; the next upload
    // finds the worker gone, is answered 503 and a new worker takes over.
    const std::vector<pid_t> workers = verifier_workers(board().pid());
    ASSERT_EQ(workers.size(), 1u);
    kill(workers[0], SIGKILL);
    // Gives the kill time to take effect and the board time to be able to notice.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(status_of(get("/healthz")), 503);
    EXPECT_EQ(status_of(post(genuine_replay(1))), 503);
    // Healthy straight away, with no wait: the replacement must be in place by the time the 503
    // has been answered.
    EXPECT_EQ(status_of(get("/healthz")), 200);
    m = get("/metrics")->body;
    EXPECT_EQ(sample(m, "skerrow_board_workers_replaced_total"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_uploads_total{outcome=\"unavailable\"}"), 1) << m;
    EXPECT_EQ(sample(m, "skerrow_board_workers_alive"), 1) << m;
}

TEST(FrontDoorPostgres, HealthNeedsTheDatabaseToAnswer) {
    if (!PostgresServer::missing().empty()) GTEST_SKIP() << PostgresServer::missing();
    // Held by pointer so that the server can be stopped in the middle of the test while the board
    // keeps running.
    auto server = std::make_unique<PostgresServer>();
    ASSERT_TRUE(server->running()) << server->error();
    BoardProcess board(server->url(), {"--workers", "1", "--replay-tool", "/nonexistent/skerrow-replay"});
    ASSERT_TRUE(board.ready()) << board.log();
    httplib::Client c("127.0.0.1", board.port());
    c.set_read_timeout(30, 0);
    auto r = c.Get("/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    server.reset();
    r = c.Get("/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    // Health also depends on a live worker, so the answer has to name the database as what failed.
    EXPECT_NE(r->body.find("database"), std::string::npos) << r->body;
}

// The SQLite file's size with its log folded in, with the board stopped.
int64_t database_bytes(const std::string& path) {
    sqlite3* db = nullptr;
    // Recent writes may still sit in the write-ahead log, where the size of the main file would
    // not show them. The checkpoint moves them into it and empties the log.
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    // Closed even when opening failed, since SQLite usually hands back a handle then too; closing
    // a null one does nothing.
    sqlite3_close(db);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

TEST_F(FrontDoor, AnimationsAreMadeOffTheRequestPathAndKeptWithinTheirBudget) {
    // Each of these GIFs is some megabytes: a budget of 8 MB keeps one.
    const std::vector<std::string> with_gifs = {"--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay",
                                                "--media", SKERROW_MEDIA_DIR, "--gif-cache-mb", "8",
                                                "--uploads-per-minute", "0"};
    // Started and stopped once with no uploads, so that the size measured next is that of a
    // database with its tables but no games.
    start(with_gifs);
    ASSERT_EQ(board().stop(SIGTERM), 0);
    const int64_t empty = database_bytes(db());
    start(with_gifs);
    std::vector<int64_t> ids;
    for (int i = 0; i < 2; i++) {
        const auto made = post(genuine_replay(i));
        ASSERT_EQ(status_of(made), 201);
        ids.push_back(json::parse(made->body)["id"]);
    }
    auto gif_path = [&](int64_t id) { return "/replays/" + std::to_string(id) + ".gif"; };
    // Asked for at once, many times: every answer comes at once, and the
    // front page is served while they are made.
    std::vector<std::thread> askers;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> statuses(24);
    for (int i = 0; i < 24; i++)
        askers.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port());
            // Short on purpose: a request held up until its animation was finished could run into
            // this and be recorded as 0, which fails the check below.
            c.set_read_timeout(5, 0);
            const auto r = c.Get(gif_path(ids[i % 2]).c_str());
            statuses[i] = r ? r->status : 0;
        });
    for (std::thread& t : askers) t.join();
    // 503 means not made yet; 200 is allowed because an animation may be finished before the last
    // asker gets in.
    for (int s : statuses) EXPECT_TRUE(s == 503 || s == 200) << s;
    EXPECT_EQ(status_of(get("/")), 200);

    auto wait_for_gif = [&](int64_t id) {
        const auto until = steady_clock::now() + seconds(180);
        while (steady_clock::now() < until) {
            const auto r = get(gif_path(id));
            if (r && r->status == 200) return r->body;
            // Only a 503 with a Retry-After counts as still being made. Anything else ends the
            // wait at once with a text that fails the GIF89a check, and so does running out of
            // time.
            if (!r || r->status != 503 || r->get_header_value("Retry-After").empty()) return std::string("bad answer");
            std::this_thread::sleep_for(milliseconds(250));
        }
        return std::string("never made");
    };
    const std::string first = wait_for_gif(ids[0]);
    ASSERT_EQ(first.compare(0, 6, "GIF89a"), 0) << first.substr(0, 20);
    const std::string second = wait_for_gif(ids[1]);
    ASSERT_EQ(second.compare(0, 6, "GIF89a"), 0) << second.substr(0, 20);
    // The first made went to make room for the second.
    const auto gone = get(gif_path(ids[0]));
    ASSERT_TRUE(gone);
    // Evicted, it is answered like one that was never made.
    EXPECT_EQ(gone->status, 503);
    const double kept = sample(get("/metrics")->body, "skerrow_board_gif_cache_bytes");
    // Exactly the second animation's size, so the bytes of the first were taken off the total when
    // it went.
    EXPECT_EQ(kept, (double)second.size());

    // The database holds the replays, not the pictures.
    ASSERT_EQ(board().stop(SIGTERM), 0);
    // Allows 10 KB of growth for each of the two replays, 20480 bytes together. A single stored
    // animation, at some megabytes, would go far beyond it.
    EXPECT_LE(database_bytes(db()) - empty, 2 * 10 * 1024);
}

}  // namespace
