// skerrow-board as a real process on a free loopback port with a temporary
// database: every refusal, the JSON shapes, boards and paging, downloads,
// names shown safely, hostile requests and connections, a full verifier
// queue, and uploads kept across SIGTERM and kill -9.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store.h"
#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"
#include "support/program_run.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Starts the board program on a database in a temporary folder, talks to it over HTTP or raw
// sockets, and checks the answers, the stored entries and how the process ends. BoardServerTest
// holds folder and process, and its start() can be called again to bring up a new board on the
// same data, which is how the restart tests work. post_replay() and get() turn a response into an
// Answer that the expect_ helpers judge. Uploaders keeps several clients sending while a test
// stops or kills the board; its finish() must be called before it goes away. The PostgreSQL test
// runs two boards on one database instead.
const int64_t PLAYED_FRAMES[3] = {2109, 2339, 2446};
// In the order /api/boards lists them: two skills to a variant, so that index 3 is Arcade Hard.
const char* const BOARD_ORDER[6][2] = {{"Classic", "Easy"},    {"Classic", "Hard"},    {"Arcade", "Easy"},
                                        {"Arcade", "Hard"},     {"Adrenaline", "Easy"}, {"Adrenaline", "Hard"}};

// The header fields are empty when the answer did not carry that header, so comparing them also
// checks that it was there.
struct Answer {
    int status = 0;  // 0: no answer
    std::string body, content_type, retry_after, disposition;
    json parsed() const { return json::parse(body, nullptr, false); }
};

// A failed connection or a timeout leaves the status at 0 instead of failing here, because tests
// that stop the board expect such calls.
Answer answer_of(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.content_type = r->get_header_value("Content-Type");
    a.retry_after = r->get_header_value("Retry-After");
    a.disposition = r->get_header_value("Content-Disposition");
    return a;
}

// One client per call, as separate players would be.
Answer post_replay(int port, const std::string& bytes, int timeout_seconds = 60) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(timeout_seconds, 0);
    c.set_write_timeout(timeout_seconds, 0);
    return answer_of(c.Post("/api/replays", bytes, "application/octet-stream"));
}

Answer get(int port, const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return answer_of(c.Get(path.c_str()));
}

// An error body must be an object with the one key "error" and a text that is not empty. An ASSERT
// in here ends the helper but not the calling test, so later checks of that test still run.
void expect_error_shape(const Answer& a, int status, const std::string& words = "") {
    EXPECT_EQ(a.status, status) << a.body;
    EXPECT_EQ(a.content_type, "application/json");
    const json j = a.parsed();
    ASSERT_TRUE(j.is_object()) << a.body;
    EXPECT_EQ(j.size(), 1u) << a.body;
    ASSERT_TRUE(j.contains("error") && j["error"].is_string()) << a.body;
    EXPECT_FALSE(j["error"].get<std::string>().empty());
    if (!words.empty()) {
        EXPECT_NE(j["error"].get<std::string>().find(words), std::string::npos) << a.body;
    }
}

// {"id","variant","skill","name","score","lines","frames","rank","uploaded"}
void expect_entry_shape(const json& e) {
    ASSERT_TRUE(e.is_object()) << e;
    const std::set<std::string> keys = {"id", "variant", "skill", "name", "score", "lines", "frames", "rank",
                                        "uploaded"};
    // The keys are compared as a whole set, so a field added to the JSON fails just as a missing
    // one does.
    std::set<std::string> got;
    for (auto it = e.begin(); it != e.end(); ++it) got.insert(it.key());
    EXPECT_EQ(got, keys) << e;
    EXPECT_TRUE(e["id"].is_number_integer());
    EXPECT_TRUE(e["variant"].is_string());
    EXPECT_TRUE(e["skill"].is_string());
    EXPECT_TRUE(e["name"].is_string());
    EXPECT_TRUE(e["score"].is_number_integer());
    EXPECT_TRUE(e["lines"].is_number_integer());
    EXPECT_TRUE(e["frames"].is_number_integer());
    EXPECT_TRUE(e["rank"].is_number_integer());
    ASSERT_TRUE(e["uploaded"].is_string());
    EXPECT_TRUE(std::regex_match(e["uploaded"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << e["uploaded"];
}

// Most tests leave the animations out (an unrunnable replay tool), so that
// no export competes with the verifiers, and lift the limits on uploads from
// one address: every test client is on the loopback.
const std::vector<std::string> NO_GIFS = {"--replay-tool", "/nonexistent/skerrow-replay", "--uploads-per-minute",
                                          "0", "--uploads-per-day", "0"};

// The shared options go after the given ones. A test that needs real pictures does not use this
// and spells out its own list.
std::vector<std::string> options(std::vector<std::string> more) {
    more.insert(more.end(), NO_GIFS.begin(), NO_GIFS.end());
    return more;
}

class BoardServerTest : public ::testing::Test {
protected:
    std::string db() const { return folder_.path() + "/board.sqlite"; }
    // The board started anew on the same database.
    // The board's $TMPDIR: inside the test's folder, so that even a board
    // killed with -9 leaves nothing behind in the machine's /tmp.
    std::string scratch() const { return folder_.path() + "/tmp"; }
    // Can be called again within a test: the database path stays the same, so the new board finds
    // the entries of the one before.
    void start(const std::vector<std::string>& extra = options({"--workers", "2"})) {
        // The old process must be gone before another one opens the same database file.
        board_.reset();
        std::filesystem::create_directories(scratch());
        // The child takes its environment from the test process, so TMPDIR is changed just around
        // the start. The old value is copied first, as setenv may invalidate the pointer from
        // getenv, and an unset variable is unset again rather than left empty.
        const char* before = getenv("TMPDIR");
        const std::string kept = before ? before : "";
        setenv("TMPDIR", scratch().c_str(), 1);
        board_ = std::make_unique<BoardProcess>(db(), extra);
        if (before) setenv("TMPDIR", kept.c_str(), 1); else unsetenv("TMPDIR");
        ASSERT_TRUE(board_->ready()) << board_->log();
    }
    BoardProcess& board() { return *board_; }
    int port() const { return board_->port(); }

private:
    // Declared before board_, so it is destroyed after it and the folder outlives the process that
    // writes there.
    TempFolder folder_;
    std::unique_ptr<BoardProcess> board_;
};

TEST_F(BoardServerTest, EveryRefusalHasItsStatusAndAnErrorObject) {
    start();
    const std::string genuine = genuine_replay(0);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(20240601);
    std::string random_bytes(5000, '\0');
    for (char& c : random_bytes) c = (char)(random() & 0xFF);
    // The offsets used here are in the 52-byte header: score at 8, lines at 12, variant at 24,
    // gravity at 44 and a spare tuning value at 48, as little-endian 32-bit numbers. What was
    // played follows the header, so changing one of these leaves the recorded game as it was.
    std::string tuned = genuine;
    put_le32(tuned, 44, le32(tuned, 44) + 1);  // the ship's gravity
    std::string spare_tuned = genuine;
    // Flipping the lowest bit changes the value whatever it was before.
    put_le32(spare_tuned, 48, le32(spare_tuned, 48) ^ 1);
    std::string raised_score = genuine;
    put_le32(raised_score, 8, le32(raised_score, 8) + 1);
    std::string raised_lines = genuine;
    put_le32(raised_lines, 12, le32(raised_lines, 12) + 1);
    // A game left in the middle is recorded with no final figures.
    std::string abandoned = genuine.substr(0, 52 + 1000);
    put_le32(abandoned, 8, 0);
    put_le32(abandoned, 12, 0);
    // Longer than a header, so that it is refused for its content and not for its length.
    std::string foreign = "\x89PNG\r\n\x1a\n" + std::string(2000, 'x');
    std::string no_variant = genuine;
    // The variants of the game are 1 to 3, so 7 has no board to go on.
    put_le32(no_variant, 24, 7);

    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* words;
    };
    // 413 is for size, 400 for bytes that are no replay at all, and 422 for a replay that can be
    // read but is not accepted. The first body is filled up to 1048577 bytes, one over the limit;
    // the one of 51 bytes is one short of a header.
    const Case cases[] = {
        {"over 1 MB", genuine + std::string((1 << 20) + 1 - genuine.size(), '\0'), 413, "1 MB"},
        {"empty", "", 400, "not a replay"},
        {"shorter than a header", genuine.substr(0, 51), 400, "not a replay"},
        {"foreign bytes", foreign, 400, "not a replay"},
        {"random bytes", random_bytes, 400, "not a replay"},
        {"no variant of the game", no_variant, 400, "not a replay"},
        {"ship gravity not the default", tuned, 422, "tuning"},
        {"spare tuning value set", spare_tuned, 422, "tuning"},
        {"header score raised by one", raised_score, 422, "does not replay"},
        {"header lines raised by one", raised_lines, 422, "does not replay"},
        {"cut after one block", genuine.substr(0, 52 + 1000), 422, "record ends"},
        {"abandoned game", abandoned, 422, "record ends"},
        {"header only", genuine.substr(0, 52), 422, "record ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_error_shape(post_replay(port(), c.body), c.status, c.words);
    }

    const Answer made = post_replay(port(), genuine);
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.content_type, "application/json");
    const json e = made.parsed();
    expect_entry_shape(e);
    EXPECT_EQ(e["variant"], "Classic");
    EXPECT_EQ(e["skill"], "Easy");
    EXPECT_EQ(e["score"], GENUINE_REPLAYS[0].score);
    EXPECT_EQ(e["lines"], GENUINE_REPLAYS[0].lines);
    EXPECT_EQ(e["frames"], PLAYED_FRAMES[0]);
    EXPECT_EQ(e["rank"], 1);
    // The same bytes again are no error: the answer is 200 instead of 201, with the entry as it
    // was first made, including its id and upload time.
    const Answer again = post_replay(port(), genuine);
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.parsed(), e);

    // None of the refused ones made an entry.
    const json boards = get(port(), "/api/boards").parsed();
    int entries = 0;
    // Counts over all the boards, so an entry made by a refused upload would show wherever it
    // landed.
    for (const json& b : boards["boards"]) entries += (int)b["entries"].size();
    EXPECT_EQ(entries, 1);

    // Exactly 1 MB passes the size check: only what it holds decides.
    const Answer padded =
        post_replay(port(), renamed(genuine, "PADDED") + std::string((1 << 20) - genuine.size(), '\0'));
    // Only 413 is ruled out. Whether zeros after a genuine game are accepted is left open.
    EXPECT_NE(padded.status, 413) << padded.body;
}

TEST_F(BoardServerTest, BoardsListSixBoardsTopHundredInOrderAndPageWithinBounds) {
    start();
    // 101 distinct genuine games on Classic Easy, one on Arcade Hard.
    struct Made {
        int64_t id;
        uint32_t score;
        std::string name;
    };
    std::vector<Made> uploaded;
    for (int i = 0; i < 101; i++) {
        // Steps of 3 keep the games on Classic Easy, and the numbered name makes it possible to
        // tell which upload a place belongs to.
        const std::string game = renamed(distinct_game(3 * i), numbered_name(i));
        const Answer a = post_replay(port(), game);
        ASSERT_EQ(a.status, 201) << a.body;
        uploaded.push_back({a.parsed()["id"], le32(game, 8), numbered_name(i)});
    }
    ASSERT_EQ(post_replay(port(), genuine_replay(1)).status, 201);
    // Score order, ties to the earlier upload.
    std::vector<Made> order = uploaded;
    // A stable sort keeps equal scores in their order of upload, which is the tie rule the server
    // is held to. A plain sort could swap them and make the test fail by chance.
    std::stable_sort(order.begin(), order.end(), [](const Made& a, const Made& b) { return a.score > b.score; });
    std::vector<int64_t> classic;
    for (const Made& m : order) classic.push_back(m.id);

    const Answer all = get(port(), "/api/boards");
    ASSERT_EQ(all.status, 200);
    const json boards = all.parsed()["boards"];
    ASSERT_EQ(boards.size(), 6u);
    for (int b = 0; b < 6; b++) {
        EXPECT_EQ(boards[b]["variant"], BOARD_ORDER[b][0]);
        EXPECT_EQ(boards[b]["skill"], BOARD_ORDER[b][1]);
    }
    const json& top = boards[0]["entries"];
    // 101 games were uploaded, so the lowest one must be missing from this list, though the paged
    // board below still counts it.
    ASSERT_EQ(top.size(), 100u);
    for (int i = 0; i < 100; i++) {
        expect_entry_shape(top[i]);
        EXPECT_EQ(top[i]["id"], classic[i]);
        EXPECT_EQ(top[i]["rank"], i + 1);
        EXPECT_EQ(top[i]["name"], order[i].name);
    }
    // One game was sent to Arcade Hard; the other four boards must be listed even though they are
    // empty.
    EXPECT_EQ(boards[3]["entries"].size(), 1u);
    for (int b : {1, 2, 4, 5}) EXPECT_TRUE(boards[b]["entries"].empty());

    const Answer tail = get(port(), "/api/boards/classic/easy?offset=95&limit=10");
    ASSERT_EQ(tail.status, 200) << tail.body;
    const json page = tail.parsed();
    EXPECT_EQ(page["variant"], "Classic");
    EXPECT_EQ(page["skill"], "Easy");
    EXPECT_EQ(page["offset"], 95);
    EXPECT_EQ(page["limit"], 10);
    EXPECT_EQ(page["total"], 101);
    // Ten were asked for from offset 95, but 101 entries leave 6, with ranks 96 to 101. The page
    // still reports the limit that was asked for, not the number it holds.
    ASSERT_EQ(page["entries"].size(), 6u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(page["entries"][i]["id"], classic[95 + i]);
        EXPECT_EQ(page["entries"][i]["rank"], 96 + i);
    }
    // Board names are matched without regard to case, and without a limit a page holds 100
    // entries.
    EXPECT_EQ(get(port(), "/api/boards/Classic/EASY").parsed()["entries"].size(), 100u);
    EXPECT_EQ(get(port(), "/api/boards/classic/easy?offset=0&limit=1").parsed()["entries"].size(), 1u);
    EXPECT_EQ(get(port(), "/api/boards/classic/easy?limit=100").parsed()["entries"].size(), 100u);
    // An offset at or past the end is an empty page and not an error.
    EXPECT_TRUE(get(port(), "/api/boards/classic/easy?offset=101").parsed()["entries"].empty());
    EXPECT_TRUE(get(port(), "/api/boards/classic/easy?offset=999999999").parsed()["entries"].empty());
    EXPECT_EQ(get(port(), "/api/boards/adrenaline/hard").parsed()["total"], 0);

    // Nine digits were accepted above, ten are refused here. The longest number is 2^64 + 1, which
    // would come out as 1 if it were allowed to wrap around in 64 bits.
    for (const char* bad : {"offset=-1", "offset=abc", "offset=1e3", "offset=1.5", "offset=9999999999",
                            "offset=%20", "limit=0", "limit=101", "limit=-5", "limit=1000", "limit=ten",
                            "offset=18446744073709551617", "limit=5&offset=x"}) {
        SCOPED_TRACE(bad);
        expect_error_shape(get(port(), std::string("/api/boards/classic/easy?") + bad), 400);
    }
    // "1/0" would be a board if the numbers stored for variant and skill were accepted as names.
    for (const char* unknown : {"/api/boards/tetris/easy", "/api/boards/classic/medium", "/api/boards/classic",
                                "/api/boards/classic/easy/more", "/api/boards/1/0"}) {
        SCOPED_TRACE(unknown);
        expect_error_shape(get(port(), unknown), 404);
    }
}

TEST_F(BoardServerTest, ReplaysDownloadAsTheirExactBytesNamedAfterBoardAndPlace) {
    start(options({"--workers", "2"}));
    const std::string first = renamed(genuine_replay(1), "FIRST"), second = renamed(distinct_game(4), "SECOND");
    // Both Arcade Hard; the later upload goes first only with a higher score.
    const int place = le32(second, 8) > le32(first, 8) ? 1 : 2;
    ASSERT_EQ(post_replay(port(), first).status, 201);
    const Answer made = post_replay(port(), second);
    ASSERT_EQ(made.status, 201);
    const std::string id = std::to_string(made.parsed()["id"].get<int64_t>());

    const Answer file = get(port(), "/replays/" + id);
    EXPECT_EQ(file.status, 200);
    // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
    EXPECT_TRUE(file.body == second);
    EXPECT_EQ(file.content_type, "application/octet-stream");
    EXPECT_EQ(file.disposition, "attachment; filename=\"arcade-hard-" + std::to_string(place) + ".replay\"");

    const Answer watch = get(port(), "/watch/" + id);
    EXPECT_EQ(watch.status, 200);
    EXPECT_NE(watch.body.find("SECOND"), std::string::npos);
    EXPECT_NE(watch.body.find("Arcade Hard, place " + std::to_string(place)), std::string::npos);

    // Paths under /replays and /api give their 404 as JSON, the page paths further down give HTML.
    // The last number has 21 digits and does not fit in 64 bits: it must count as unknown, not
    // wrap to some entry.
    for (const char* missing : {"/replays/999999", "/replays/0", "/replays/999999.gif", "/replays/abc",
                                "/replays/", "/api/nothing", "/replays/999999999999999999999"}) {
        SCOPED_TRACE(missing);
        expect_error_shape(get(port(), missing), 404);
    }
    for (const char* missing : {"/watch/999999", "/watch/abc", "/nothing", "/index.html"}) {
        SCOPED_TRACE(missing);
        const Answer a = get(port(), missing);
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
    }
}

TEST_F(BoardServerTest, AnAnimationThatCannotBeMadeIsAskedForAgainLater) {
    start();
    const Answer unmade = post_replay(port(), genuine_replay(1));
    ASSERT_EQ(unmade.status, 201);
    // No replay tool: never made, and every ask is answered at once.
    for (int i = 0; i < 3; i++) {
        // The entry exists, so the answer is 503 and not 404. Asking several times shows that a
        // failed attempt does not change the answer.
        const Answer later = get(port(), "/replays/" + std::to_string(unmade.parsed()["id"].get<int64_t>()) + ".gif");
        expect_error_shape(later, 503);
        EXPECT_EQ(later.retry_after, "5");
    }
    // An unknown entry stays a 404 even on a board that cannot make any animation.
    expect_error_shape(get(port(), "/replays/999.gif"), 404);
}

// The page may hold only the escaped forms, and no raw control or non-ASCII byte.
void expect_page_shows_safely(const std::string& page, const std::string& escaped) {
    // The escaped name must be there, and the rest of the page may hold nothing but newlines and
    // the bytes 0x20 to 0x7E. The loop stops at the first other byte, so that one bad page does
    // not give thousands of failures.
    EXPECT_NE(page.find(escaped), std::string::npos) << escaped;
    for (unsigned char c : page) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << (int)c;
        if (!(c == '\n' || (c >= 0x20 && c < 0x7F))) break;
    }
}

TEST_F(BoardServerTest, NamesAreShownEscapedInJsonAndPages) {
    start();
    struct Case {
        std::string name;  // the 8 bytes
        std::string json;  // the name in the JSON
        std::string html;  // the name on the pages
    };
    // Control and non-ASCII bytes are shown as \x and two hex digits, and a backslash as \x5C, so
    // that a name cannot imitate such an escape. Pages escape the HTML characters as well. In the
    // last name a zero byte ends the text, so "zz" must not appear; its length is given because
    // the literal alone would end there too.
    const Case cases[] = {
        {"<script>", "<script>", "&lt;script&gt;"},
        {"\"'&<>\x01\xff\\", "\"'&<>\\x01\\xFF\\x5C", "&quot;&#39;&amp;&lt;&gt;\\x01\\xFF\\x5C"},
        {std::string("\x1b[2J\0zz", 7), "\\x1B[2J", "\\x1B[2J"},
    };
    // Moves on by 3 games a case, so the uploads are distinct games on one board, the first.
    int game = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Answer made = post_replay(port(), renamed(distinct_game(3 * game++), c.name));
        ASSERT_EQ(made.status, 201) << made.body;
        EXPECT_EQ(made.parsed()["name"], c.json);
        for (unsigned char ch : made.body) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
        const std::string id = std::to_string(made.parsed()["id"].get<int64_t>());
        const Answer watch = get(port(), "/watch/" + id);
        EXPECT_EQ(watch.status, 200);
        expect_page_shows_safely(watch.body, c.html);
        // The pages have no script element of their own either, so any "<script" would have come
        // from a name.
        EXPECT_EQ(watch.body.find("<script"), std::string::npos);
        const Answer front = get(port(), "/");
        // Searched together with the markup around it, which shows that the name stands as the
        // link's text and does not end the element early.
        expect_page_shows_safely(front.body, "title=\"Watch this game\">" + c.html + "</a></td>");
        EXPECT_EQ(front.body.find("<script"), std::string::npos);
    }
}

TEST_F(BoardServerTest, BadPathsAndHugeHeadersAreRefusedAndTheServerGoesOn) {
    start();
    ASSERT_EQ(post_replay(port(), genuine_replay(0)).status, 201);
    struct Case {
        const char* what;
        std::string request;
    };
    // Connection: close asks the server to hang up after its answer, so that reading need not wait
    // for the time limit.
    const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
    // These are sent as raw bytes, since an HTTP client could tidy up the path or refuse to send
    // it. The garbage is built with an explicit length because it has zero bytes in it.
    const Case cases[] = {
        {"dot dot", "GET /../../../../etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
        {"dot dot under replays", "GET /replays/../../../etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
        {"encoded dot dot", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
        {"encoded slash", "GET /replays/..%2f..%2fetc%2fpasswd HTTP/1.1\r\n" + host + "\r\n"},
        {"encoded NUL after an id", "GET /replays/1%00 HTTP/1.1\r\n" + host + "\r\n"},
        {"encoded NUL in a page", "GET /watch/1%00.html HTTP/1.1\r\n" + host + "\r\n"},
        {"raw NUL", std::string("GET /replays/1") + '\0' + "x HTTP/1.1\r\n" + host + "\r\n"},
        {"10 KB path", "GET /" + std::string(10240, 'a') + " HTTP/1.1\r\n" + host + "\r\n"},
        {"10 KB query", "GET /api/boards/classic/easy?offset=" + std::string(10240, '1') + " HTTP/1.1\r\n" + host +
                            "\r\n"},
        {"100 KB header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(100000, 'b') + "\r\n\r\n"},
        {"no version", "GET /\r\n\r\n"},
        {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, '\x90')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection conn(port());
        ASSERT_TRUE(conn.connected());
        conn.send_all(c.request);
        const std::string answer = conn.read_answer(10);
        const int status = raw_status(answer);
        // Refused: not found, bad or too long; never a file of the machine.
        EXPECT_TRUE(status == 0 || status == 400 || status == 404 || status == 414 || status == 431) << answer;
        // A line starting with "root:" is what a served /etc/passwd would show.
        EXPECT_EQ(answer.find("root:"), std::string::npos);
        // Asked after each case over a new connection, so that the case which broke the server is
        // the one named in the failure.
        EXPECT_EQ(get(port(), "/api/boards").status, 200);
    }
    // Many ordinary headers within the limits are still an ordinary request.
    std::string many = "GET /api/boards HTTP/1.1\r\n" + host;
    // About 5.7 KB of headers in all, against the single header of 100 KB that was refused.
    for (int i = 0; i < 50; i++) many += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
    RawConnection conn(port());
    conn.send_all(many + "\r\n");
    EXPECT_EQ(raw_status(conn.read_answer(10)), 200);
}

TEST_F(BoardServerTest, ASlowSenderIsCutOffWhileOthersAreServed) {
    start();
    // Announces 5000 bytes and sends 100, so the server is left waiting for the rest of the body.
    // The second connection stops in the middle of a header line instead.
    RawConnection slow(port());
    ASSERT_TRUE(slow.connected());
    // Headers and part of the body, then nothing more.
    slow.send_all("POST /api/replays HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n" +
                  genuine_replay(0).substr(0, 100));
    RawConnection stalled(port());
    stalled.send_all("GET / HTTP/1.1\r\nHost: 12");
    // Both stalled connections are still open here, so these answers show that they do not hold up
    // others.
    for (int i = 0; i < 5; i++) EXPECT_EQ(get(port(), "/").status, 200);
    EXPECT_EQ(post_replay(port(), genuine_replay(1)).status, 201);
    // The server's read timeout is 5 seconds.
    EXPECT_TRUE(slow.closed_within(15));
    EXPECT_TRUE(stalled.closed_within(15));
    EXPECT_EQ(get(port(), "/").status, 200);
}

TEST_F(BoardServerTest, ASenderTricklingBytesIsCutOffAtTheRequestDeadline) {
    start(options({"--workers", "1", "--threads", "2"}));
    // Each byte comes well within the read timeout: only a limit on the whole
    // request ends these. They take both threads while they last.
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    // As many connections as the board has threads.
    for (int i = 0; i < 2; i++) tricklers.push_back(std::make_unique<RawConnection>(port()));
    // Without the blank line that ends the headers, so the request is incomplete even after its
    // last byte. It has 151 bytes: at one every 400 ms they would last for about 60 seconds,
    // longer than the 40 seconds the loop runs, so the bytes do not run out first.
    const std::string request = "GET /api/boards HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 's');
    const auto start_time = steady_clock::now();
    std::vector<bool> cut(tricklers.size(), false);
    for (size_t at = 0; at < request.size() && steady_clock::now() - start_time < seconds(40); at++) {
        for (size_t i = 0; i < tricklers.size(); i++)
            if (!cut[i] && !tricklers[i]->send_all(request.substr(at, 1))) cut[i] = true;
        bool all_cut = true;
        for (size_t i = 0; i < tricklers.size(); i++) {
            // A send can succeed on a connection the other side has closed already, so the closing
            // is also looked for directly, without waiting.
            if (!cut[i] && tricklers[i]->closed_within(0.0)) cut[i] = true;
            all_cut = all_cut && cut[i];
        }
        if (all_cut) break;
        std::this_thread::sleep_for(milliseconds(400));
    }
    for (size_t i = 0; i < tricklers.size(); i++) {
        // A last chance of 5 seconds for a connection the loop did not see closed.
        if (!cut[i]) cut[i] = tricklers[i]->closed_within(5);
        EXPECT_TRUE(cut[i]) << "trickler " << i << " still open after "
                            << std::chrono::duration<double>(steady_clock::now() - start_time).count() << " s";
    }
    EXPECT_EQ(get(port(), "/").status, 200);
}

// A connection opened and left without a byte, without waiting for the
// server to accept it.
// from: the loopback address it comes from.
int idle_connection(int port, const std::string& from) {
    // Non-blocking, so connect() returns at once with the connection still under way. The caller
    // owns the descriptor and has to close it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    // The port is left at 0, so the system picks one; just the source address is chosen.
    bind(fd, (sockaddr*)&local, sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    connect(fd, (sockaddr*)&a, sizeof a);
    return fd;
}

TEST_F(BoardServerTest, ManyIdleConnectionsLeaveRoomForANewClient) {
    start();
    // Once it has served a request, every thread it keeps is there.
    ASSERT_EQ(get(port(), "/").status, 200);
    // Taken after a request was served, so that threads started on first use are counted already.
    const int threads_before = board().threads();
    std::vector<int> idle;
    // From twelve addresses, as the board holds a few dozen from any one.
    for (int i = 0; i < 300; i++) idle.push_back(idle_connection(port(), "127.0.0." + std::to_string(2 + i / 25)));
    // Gives the server time to take in the idle connections before the new client is timed.
    std::this_thread::sleep_for(milliseconds(500));
    const auto start_time = steady_clock::now();
    const Answer front = get(port(), "/");
    const double took = std::chrono::duration<double>(steady_clock::now() - start_time).count();
    EXPECT_EQ(front.status, 200);
    // A new client is answered while the idle ones wait; not a speed goal but
    // the difference between served and starved.
    EXPECT_LT(took, 5.0) << "a new client waited " << took << " s behind 300 idle connections";
    // The number of threads must not grow with the number of connections.
    EXPECT_EQ(board().threads(), threads_before);
    EXPECT_EQ(post_replay(port(), genuine_replay(0)).status, 201);
    for (int fd : idle) close(fd);
}

TEST_F(BoardServerTest, AFullVerifierQueueAnswers503WithRetryAfter) {
    // One verifier and no room to wait, so uploads that arrive together cannot all be taken.
    start(options({"--workers", "1", "--queue", "0"}));
    const int uploads = 8;
    // Sized beforehand so that each thread writes to its own element: no lock is needed and
    // nothing is moved while they run.
    std::vector<Answer> answers(uploads);
    std::vector<std::thread> clients;
    for (int i = 0; i < uploads; i++)
        clients.emplace_back([&, i] { answers[i] = post_replay(port(), renamed(distinct_game(i), numbered_name(i))); });
    // The answers may be read only after all the threads have ended.
    for (std::thread& t : clients) t.join();
    int made = 0, busy = 0;
    for (int i = 0; i < uploads; i++) {
        SCOPED_TRACE(i);
        if (answers[i].status == 201) {
            made++;
        } else {
            // Anything but 201 counts as busy and must then be a 503, so another failure cannot
            // slip through as a full queue.
            busy++;
            expect_error_shape(answers[i], 503, "busy");
            EXPECT_EQ(answers[i].retry_after, "5");
        }
    }
    // Both kinds are needed: with no 201 the board would take nothing, and with no 503 the queue
    // was not full and the test shows nothing.
    EXPECT_GE(made, 1);
    EXPECT_GE(busy, 1);
    // Sent again one at a time, every one of them is taken.
    for (int i = 0; i < uploads; i++)
        if (answers[i].status == 503) {
            // The refused uploads must have left nothing behind: a 200 here would mean that the
            // game was stored although its sender was told to come back.
            EXPECT_EQ(post_replay(port(), renamed(distinct_game(i), numbered_name(i))).status, 201);
        }
}

// Clients uploading distinct genuine replays until told to stop; the ids
// the server answered 201 for, with their bytes.
class Uploaders {
public:
    // The threads start in the constructor's body, when all members are in place. The object must
    // not move or go away while they run, as they hold a pointer to it.
    Uploaders(int port, int clients) {
        for (int c = 0; c < clients; c++)
            threads_.emplace_back([this, port, c] {
                for (int i = 0; !stop_; i++) {
                    // Game numbers are 1000 apart between clients and names 10000 apart, so no two
                    // clients send the same file as long as each makes fewer than 1000 uploads.
                    const std::string bytes = renamed(distinct_game(c * 1000 + i), numbered_name(c * 10000 + i));
                    const Answer a = post_replay(port, bytes, 30);
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Kept once the answer has been read: these are the uploads a player was told
                    // were taken, and so the ones that must not be lost.
                    if (a.status == 201) made_.push_back({a.parsed()["id"].get<int64_t>(), bytes});
                    else if (a.status != 0) other_++;  // 0: the board is gone
                }
            });
    }
    // Sets the flag and waits, so each client first ends the upload it is in, for which it may
    // wait up to 30 seconds. After that the list needs no lock. Without this call the threads
    // would still be joinable when destroyed, which ends the whole program.
    std::vector<std::pair<int64_t, std::string>> finish() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        return made_;
    }
    // Read without the lock, so it is meant for after finish().
    int other() const { return other_; }
    // Uploads the clients have been told were taken, so far.
    size_t taken() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return made_.size();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    // Mutable so that the const taken() can lock it while the clients are adding to the list.
    mutable std::mutex mutex_;
    std::vector<std::pair<int64_t, std::string>> made_;
    int other_ = 0;
};

// Counts through the store itself instead of the server, over variants 1 to 3 and skills 0 and 1:
// the same six boards the server lists.
size_t made_so_far(const std::string& db) {
    std::unique_ptr<Store> store = open_store(db);
    size_t n = 0;
    for (int32_t variant = 1; variant <= 3; variant++)
        for (int32_t skill = 0; skill <= 1; skill++) n += (size_t)store->board_size(variant, skill);
    return n;
}

void expect_all_kept(int port, const std::vector<std::pair<int64_t, std::string>>& made) {
    for (const auto& [id, bytes] : made) {
        // Fetches the whole file again, so it checks the stored bytes as well as that the entry
        // exists.
        const Answer a = get(port, "/replays/" + std::to_string(id));
        EXPECT_EQ(a.status, 200) << "entry " << id;
        EXPECT_TRUE(a.body == bytes) << "entry " << id;
    }
}

// Scratch files go where $TMPDIR says, and a board stopped by SIGTERM leaves
// none behind there.
TEST_F(BoardServerTest, ScratchFilesFollowTmpdirAndGoWithTheBoard) {
    start();
    // Reads the folder anew at each call, so one lambda serves for before and after the stop.
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(scratch())) names.insert(e.path().filename());
        return names;
    };
    ASSERT_EQ(post_replay(port(), genuine_replay(0)).status, 201);
    const std::set<std::string> running = entries();
    // All scratch files are gathered under a single entry, so one removal takes them all away.
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running.begin()->rfind("skerrow-board-", 0), 0u) << *running.begin();
    // stop() gives the exit status, and 0 means that the board ended by itself after the signal.
    EXPECT_EQ(board().stop(SIGTERM), 0) << board().log();
    EXPECT_TRUE(entries().empty());
}

TEST_F(BoardServerTest, SigtermDuringUploadsExitsCleanlyAndKeepsEveryAcceptedUpload) {
    start(options({"--workers", "2", "--queue", "4"}));
    Uploaders uploaders(port(), 4);
    const auto until = steady_clock::now() + seconds(30);
    // Counted by the answers: an entry may be stored before its answer is read.
    while (uploaders.taken() < 6 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(100));
    // The clients are still sending at this point, so the signal arrives with uploads under way.
    EXPECT_EQ(board().stop(SIGTERM), 0) << board().log();
    const auto made = uploaders.finish();
    EXPECT_GE(made.size(), 6u);
    // Two workers and four waiting places are enough for four clients with one upload each, so no
    // 503 is expected. During the stop a client gets either its 201 or no answer at all.
    EXPECT_EQ(uploaders.other(), 0);
    EXPECT_NE(board().log().find("skerrow-board: stopped"), std::string::npos);
    // A new process on the same file, so what is read below comes from the database and not from
    // memory.
    start();
    expect_all_kept(port(), made);
}

TEST_F(BoardServerTest, KillNineDuringUploadsLosesNoAcceptedUpload) {
    start(options({"--workers", "2", "--queue", "4"}));
    Uploaders uploaders(port(), 4);
    const auto until = steady_clock::now() + seconds(30);
    // Counted by the answers: an entry may be stored before its answer is read.
    while (uploaders.taken() < 6 && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(100));
    // A process ended by a signal gives the signal's negative number. SIGKILL cannot be caught, so
    // the board had no chance to finish or tidy up anything.
    EXPECT_EQ(board().stop(SIGKILL), -SIGKILL);
    const auto made = uploaders.finish();
    EXPECT_GE(made.size(), 6u);

    // Checks the file itself before a new board works on it. integrity_check gives the single row
    // "ok" for a sound database and otherwise a row for each problem; the callback joins the rows,
    // so any problem makes the text differ from "ok".
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &check), SQLITE_OK);
    std::string verdict;
    sqlite3_exec(
        check, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *(std::string*)out += values[0] ? values[0] : "";
            return 0;
        },
        &verdict, nullptr);
    sqlite3_close(check);
    EXPECT_EQ(verdict, "ok");

    start();
    expect_all_kept(port(), made);
    // There may be more entries than answers: an upload can be stored just before the kill while
    // its sender never hears of it. The other way round would be a loss.
    EXPECT_GE(made_so_far(db()), made.size());
}

// What a browser loads from a watch page: every picture it names must answer
// 200 with a picture, or the browser logs a failed load. Until the animation
// is made the page says so and loads itself again; once made, it shows it.
TEST_F(BoardServerTest, TheWatchPageNamesOnlyPicturesThatAreMade) {
    // Uses the real replay tool and its media, unlike most tests here, so the animation really is
    // made in the background.
    start({"--workers", "1", "--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay", "--media",
           SKERROW_MEDIA_DIR, "--uploads-per-minute", "0", "--uploads-per-day", "0"});
    const Answer made = post_replay(port(), genuine_replay(1));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string id = std::to_string(made.parsed()["id"].get<int64_t>());
    const std::string gif_source = "src=\"/replays/" + id + ".gif\"";
    const std::string refresh = "<meta http-equiv=\"refresh\"";
    const std::regex source(R"re(src="([^"]*)")re");
    bool animated = false;
    const auto until = steady_clock::now() + seconds(180);
    // Visits the page as a browser that reloads would, and stops once the animation is named or
    // the three minutes are over.
    for (int visit = 0; !animated && steady_clock::now() < until; visit++) {
        SCOPED_TRACE(visit);
        const Answer page = get(port(), "/watch/" + id);
        ASSERT_EQ(page.status, 200);
        // The first visit comes right after the upload, before the animation can be ready.
        if (visit == 0) {
            EXPECT_EQ(page.body.find(gif_source), std::string::npos) << "named before it was made";
            EXPECT_NE(page.body.find("is being made"), std::string::npos);
        }
        animated = page.body.find(gif_source) != std::string::npos;
        // Compares two yes-or-no values: no refresh tag must go exactly with an animation shown. A
        // page that reloads after that, or one that stops before it, fails alike.
        EXPECT_EQ(page.body.find(refresh) == std::string::npos, animated) << "a refresh until, and only until, it is made";
        for (auto m = std::sregex_iterator(page.body.begin(), page.body.end(), source); m != std::sregex_iterator(); ++m) {
            const std::string path = (*m)[1];
            // Fetches whatever the page names as a source, not just the animation, so a picture
            // added to the page later is checked too.
            const Answer picture = get(port(), path);
            EXPECT_EQ(picture.status, 200) << path;
            EXPECT_EQ(picture.content_type.rfind("image/", 0), 0u) << path << " " << picture.content_type;
        }
        if (!animated) std::this_thread::sleep_for(milliseconds(500));
    }
    EXPECT_TRUE(animated) << "the watch page never showed the animation";

    // A board that makes no pictures names none, and does not reload.
    start();
    const Answer quiet = get(port(), "/watch/" + id);
    ASSERT_EQ(quiet.status, 200);
    EXPECT_EQ(quiet.body.find("<img"), std::string::npos);
    EXPECT_EQ(quiet.body.find(refresh), std::string::npos);
}

// The watch page's video: named in its head for chat programs and offered as
// a download, made on the first ask by the replay tool, then served from the
// board's folder; a board that makes no pictures offers none.
TEST_F(BoardServerTest, TheWatchPageOffersAVideoWithSoundMadeOnceOnDemand) {
    // Looked for first, so that a machine without ffprobe skips the test before minutes are spent
    // on making a video.
    const std::string ffprobe = on_path("ffprobe");
    if (ffprobe.empty()) GTEST_SKIP() << "ffprobe reads the video";
    const std::string site = "https://scores.example.org";
    start({"--workers", "1", "--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay", "--media",
           SKERROW_MEDIA_DIR, "--uploads-per-minute", "0", "--uploads-per-day", "0", "--public-url", site});
    const Answer made = post_replay(port(), genuine_replay(1));
    ASSERT_EQ(made.status, 201) << made.body;
    const int64_t entry = made.parsed()["id"].get<int64_t>();
    // Kept for comparing with the number of pictures in the finished video.
    const int64_t frames = made.parsed()["frames"].get<int64_t>();
    const std::string id = std::to_string(entry), video = "/replays/" + id + ".mp4";

    const Answer page = get(port(), "/watch/" + id);
    ASSERT_EQ(page.status, 200);
    // The address in the tag carries the public site in front, because a chat program reads the
    // tag away from the page and cannot complete a relative path.
    for (const std::string& tag :
         {"<meta property=\"og:video\" content=\"" + site + video + "\">",
          std::string("<meta property=\"og:video:type\" content=\"video/mp4\">"),
          std::string("<meta property=\"og:video:width\" content=\"640\">"),
          std::string("<meta property=\"og:video:height\" content=\"480\">")})
        EXPECT_NE(page.body.find(tag), std::string::npos) << tag;
    EXPECT_TRUE(std::regex_search(page.body, std::regex("<a [^>]*href=\"" + video + "\"[^>]*>Download video</a>")));
    EXPECT_EQ(get(port(), "/watch/" + id).body.find(video + "\" download"), std::string::npos)
        << "a download attribute would save the page that says it is being made";

    // Until it is made: a browser is shown a page that asks again, any other
    // caller a JSON refusal with Retry-After.
    {
        // Uses a client of its own since get() sets no Accept header. Naming text/html there is
        // what makes the board answer with a page instead of JSON.
        httplib::Client c("127.0.0.1", port());
        const auto browser = c.Get(video.c_str(), {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}});
        ASSERT_TRUE(browser);
        EXPECT_EQ(browser->status, 503);
        EXPECT_EQ(browser->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_FALSE(browser->get_header_value("Retry-After").empty());
        EXPECT_NE(browser->body.find("<meta http-equiv=\"refresh\""), std::string::npos);
        EXPECT_NE(browser->body.find("being made"), std::string::npos);
    }
    Answer got;
    // Made at low priority: on a busy machine it may wait minutes for a core.
    const auto until = steady_clock::now() + seconds(600);
    // Ends at the first answer that is not 503, whether the video or another error; the status
    // check after the loop tells them apart.
    while (steady_clock::now() < until) {
        got = get(port(), video);
        if (got.status != 503) break;
        EXPECT_FALSE(got.retry_after.empty());
        EXPECT_EQ(got.parsed()["error"], "the video of this game is being made: try again shortly");
        std::this_thread::sleep_for(milliseconds(500));
    }
    // Shows just the start of the body on a failure, as it could be a whole video.
    ASSERT_EQ(got.status, 200) << got.body.substr(0, 200);
    EXPECT_EQ(got.content_type, "video/mp4");
    // The name is made of variant, skill, score and entry id.
    EXPECT_EQ(got.disposition, "attachment; filename=\"skerrow-arcade-hard-" +
                                   std::to_string(made.parsed()["score"].get<int64_t>()) + "-" + id + ".mp4\"");

    // H.264 with AAC, 640x480, every frame of the game.
    TempFolder here;
    const std::string file = here.path() + "/game.mp4";
    {
        FILE* f = fopen(file.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(got.body.data(), 1, got.body.size(), f);
        fclose(f);
    }
    // -count_frames makes ffprobe go through the whole file and count the pictures, instead of
    // trusting a number in its header.
    const ProgramResult probed = run_and_wait(
        {ffprobe, "-v", "error", "-count_frames", "-show_streams", "-of", "json", file}, {}, 120);
    ASSERT_EQ(probed.code, 0) << probed.err;
    const json streams = json::parse(probed.out)["streams"];
    ASSERT_EQ(streams.size(), 2u) << probed.out;
    std::map<std::string, json> by_type;
    // Sorted by type, so the test does not depend on which stream comes first in the file.
    for (const json& s : streams) by_type[s["codec_type"]] = s;
    EXPECT_EQ(by_type["video"]["codec_name"], "h264");
    EXPECT_EQ(by_type["video"]["width"], 640);
    EXPECT_EQ(by_type["video"]["height"], 480);
    // The picture before the game's first step, then one after each step.
    EXPECT_EQ(by_type["video"]["nb_read_frames"], std::to_string(frames + 1));
    EXPECT_EQ(by_type["audio"]["codec_name"], "aac");

    // Asked again, and by range as players seek: the same bytes from the
    // board's folder, made once.
    EXPECT_TRUE(get(port(), video).body == got.body);
    {
        httplib::Client c("127.0.0.1", port());
        // Both ends of a range are included, so 100-199 is 100 bytes, the same as substr(100,
        // 100).
        const auto part = c.Get(video.c_str(), {{"Range", "bytes=100-199"}});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, 206);
        EXPECT_TRUE(part->body == got.body.substr(100, 100));
    }
    const std::string metrics = get(port(), "/metrics").body;
    // The video has been asked for many times by now, during its making and after, yet the count
    // of those made must be 1.
    EXPECT_NE(metrics.find("skerrow_board_pictures_total{kind=\"video\",how=\"made\"} 1\n"), std::string::npos)
        << metrics;
    expect_error_shape(get(port(), "/replays/999999.mp4"), 404);

    // A board that makes no pictures offers no video.
    start();
    const Answer quiet = get(port(), "/watch/" + id);
    ASSERT_EQ(quiet.status, 200);
    EXPECT_EQ(quiet.body.find("og:video"), std::string::npos);
    EXPECT_EQ(quiet.body.find("Download video"), std::string::npos);
}

TEST(BoardServerPostgres, TwoServersOnOneDatabaseMakeOneEntryOfTheSameUpload) {
    // An empty text means that PostgreSQL can be started here; otherwise it tells what is missing.
    const std::string why = PostgresServer::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    PostgresServer postgres;
    ASSERT_TRUE(postgres.running()) << postgres.error();
    // Declared after the database server, so both boards are stopped before it is. Each has its
    // own process and one verifier.
    BoardProcess a(postgres.url(), options({"--workers", "1"})), b(postgres.url(), options({"--workers", "1"}));
    ASSERT_TRUE(a.ready()) << a.log();
    ASSERT_TRUE(b.ready()) << b.log();
    for (int round = 0; round < 3; round++) {
        const std::string bytes = renamed(genuine_replay(round), numbered_name(round));
        Answer to_a, to_b;
        // Both uploads are sent at the same time, so the boards may both find the game absent
        // before either stores it. The database has to settle which one makes the entry.
        std::thread ta([&] { to_a = post_replay(a.port(), bytes); });
        std::thread tb([&] { to_b = post_replay(b.port(), bytes); });
        ta.join();
        tb.join();
        SCOPED_TRACE(round);
        // Which board wins is left open. As a set, the two statuses must be one 201 and one 200:
        // two 201s would collapse to {201} and fail.
        EXPECT_EQ(std::set<int>({to_a.status, to_b.status}), std::set<int>({200, 201})) << to_a.body << to_b.body;
        EXPECT_EQ(to_a.parsed()["id"], to_b.parsed()["id"]);
        // Each server sees the other's entries.
        EXPECT_EQ(get(a.port(), "/api/boards").body, get(b.port(), "/api/boards").body);
    }
}

}  // namespace
