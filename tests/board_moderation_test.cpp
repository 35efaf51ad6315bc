// Operators hiding entries and showing them again through the real
// skerrow-board command, on the database of a running board (a SQLite file,
// or a real PostgreSQL server the test starts): the boards, places, pages
// and pictures a visitor meets, the audit, and what is refused.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Runs the hide, unhide and audit commands as processes of their own against a live board and
// reads the effect back over HTTP, as a visitor would see it. SetUp gives a test its own folder,
// database and board, uploads three games and keeps their ids in board order. The tests then go
// through moderate(), which adds the fixture's --db so that command and server meet in one
// database, and look at the result with get() and places(). The server's front page may lag behind
// a change made by another process, so front_page_comes_to() polls for it.
const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
// The tool's path does not exist, so no animation or video is made beside the tests, and 0 lifts
// the upload limits, which loopback clients would otherwise share.
const std::vector<std::string> QUIET = {"--replay-tool", "/nonexistent/skerrow-replay", "--uploads-per-minute", "0",
                                        "--uploads-per-day", "0", "--workers", "2"};

// Status stays 0 when no HTTP answer came. parsed() turns exceptions off, so a body that is not
// JSON gives a discarded value; looking up a key in that value still throws.
struct Answer {
    int status = 0;
    std::string body, content_type;
    json parsed() const { return json::parse(body, nullptr, false); }
};

// A non-null upload makes this a POST to the upload path and path is then ignored, which is why
// upload() passes an empty one.
Answer request(int port, const std::string& path, const std::string* upload = nullptr) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const httplib::Result r =
        upload ? c.Post("/api/replays", *upload, "application/octet-stream") : c.Get(path.c_str());
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.content_type = r->get_header_value("Content-Type");
    return a;
}

Answer get(int port, const std::string& path) { return request(port, path); }
Answer upload(int port, const std::string& bytes) { return request(port, "", &bytes); }

struct Command {
    int status;
    std::string output;  // its standard output and error together
};

// Output goes through a temporary file: mkstemp creates it under a name of its own, and the
// descriptor is closed at once because the program is handed the name, not the descriptor.
Command board_command(const std::vector<std::string>& args) {
    char made[] = "/tmp/skerrow-moderation-XXXXXX";
    const int fd = mkstemp(made);
    if (fd >= 0) close(fd);
    std::vector<std::string> argv = {BOARD};
    argv.insert(argv.end(), args.begin(), args.end());
    // Braced initialisers are evaluated left to right, so the program has run before its output is
    // read. With parentheses the order would not be fixed.
    Command c{run_program(argv, made), read_bytes(made)};
    unlink(made);
    return c;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
// gives none. The tests count actions and messages this way.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// The command runs as a child of the test, so the audit should name the same user. Gives an empty
// string if the user id has no password entry.
std::string me() {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// The closing quote is part of the text searched for, so that entry 1 is not found in a link to
// entry 12.
std::string watch_link(int64_t id) { return "href=\"/watch/" + std::to_string(id) + "\""; }

// Asks for the front page until it shows the entry or not, as wanted, for up
// to a few seconds; whether it came to that.
bool front_page_comes_to(int port, int64_t id, bool shown) {
    // A steady clock keeps the five seconds right even if the system time is set meanwhile.
    const auto until = steady_clock::now() + seconds(5);
    while (steady_clock::now() < until) {
        const Answer front = get(port, "/");
        // The status must be 200 first: an error page has no link either and would pass for a
        // hidden entry.
        if (front.status == 200 && (front.body.find(watch_link(id)) != std::string::npos) == shown) return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// The entries' ids and ranks on one board, as its JSON gives them.
std::vector<std::pair<int64_t, int64_t>> places(int port, const char* board) {
    std::vector<std::pair<int64_t, int64_t>> out;
    const json j = get(port, std::string("/api/boards/") + board).parsed();
    for (const json& e : j["entries"]) out.push_back({e["id"].get<int64_t>(), e["rank"].get<int64_t>()});
    return out;
}

// The parameter names the kind of store, so each test runs once on SQLite and once on PostgreSQL.
class BoardModeration : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        bool skip = false;
        // open() reports through both its result and skip: a store that cannot be had on this
        // machine skips the test, while another reason fails it. Skip is therefore looked at
        // first. Either way gtest does not go on to the test body.
        const std::string why = database_.open(GetParam(), folder_.path(), skip);
        if (skip) GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
        db_ = database_.where;
        board_ = std::make_unique<BoardProcess>(db_, QUIET);
        ASSERT_TRUE(board_->ready()) << board_->log();
        // Three games on Classic Easy, by score: first, middle, last.
        for (const std::string& game : {genuine_replay(0), distinct_game(3), distinct_game(6)}) {
            const Answer a = upload(port(), game);
            ASSERT_EQ(a.status, 201) << a.body;
            // The bytes are kept by entry id so that a test can send the very same file again.
            games_[a.parsed()["id"].get<int64_t>()] = game;
        }
        // The ids are taken from the board, not from the order of upload, so first, middle and
        // last hold whatever the games score. The size check guards the indexing below.
        const auto board = places(port(), "classic/easy");
        ASSERT_EQ(board.size(), 3u);
        for (int i = 0; i < 3; i++) ids_[i] = board[i].first;
    }

    // Takes its own copy of the arguments because it appends to them. Cases that name their own
    // --db must call board_command directly.
    Command moderate(std::vector<std::string> args) {
        args.insert(args.end(), {"--db", db_});
        return board_command(args);
    }
    int port() const { return board_->port(); }
    const std::string& db() const { return db_; }
    const std::string& folder() const { return folder_.path(); }
    int64_t first() const { return ids_[0]; }
    int64_t middle() const { return ids_[1]; }
    int64_t last() const { return ids_[2]; }
    const std::string& game_of(int64_t id) { return games_[id]; }

private:
    // Members are destroyed in reverse order: the board process goes first, then the database it
    // uses, then the folder. Keep board_ declared after the other two.
    TempFolder folder_;
    TestDatabase database_;
    std::string db_;
    std::unique_ptr<BoardProcess> board_;
    int64_t ids_[3] = {0, 0, 0};
    std::map<int64_t, std::string> games_;
};

TEST_P(BoardModeration, AHiddenEntryLeavesTheRunningBoardAndComesBackWhenShownAgain) {
    const std::string id = std::to_string(middle());
    const std::string reason = "a copy of another player's game";
    // The front page is cached before the change, by the server, which
    // must notice what another process did to its database.
    ASSERT_NE(get(port(), "/").body.find(watch_link(middle())), std::string::npos);

    const Command hidden = moderate({"hide", id, "--reason", reason});
    ASSERT_EQ(hidden.status, 0) << hidden.output;
    EXPECT_NE(hidden.output.find("entry " + id + " hidden"), std::string::npos) << hidden.output;
    EXPECT_TRUE(front_page_comes_to(port(), middle(), false)) << "the front page still lists entry " << id;

    // The places below close up, in the board's JSON and in the list of all boards.
    EXPECT_EQ(places(port(), "classic/easy"), (std::vector<std::pair<int64_t, int64_t>>{{first(), 1}, {last(), 2}}));
    EXPECT_EQ(get(port(), "/api/boards/classic/easy").parsed()["total"], 2);
    // The comma ends the number, so that id 2 would not be found inside id 20.
    EXPECT_EQ(get(port(), "/api/boards").body.find("\"id\":" + id + ","), std::string::npos);
    EXPECT_NE(get(port(), "/watch/" + std::to_string(last())).body.find("Classic Easy, place 2"), std::string::npos);

    const Answer watch = get(port(), "/watch/" + id);
    EXPECT_EQ(watch.status, 410);
    EXPECT_EQ(watch.content_type, "text/html; charset=utf-8");
    EXPECT_NE(watch.body.find("taken down"), std::string::npos) << watch.body;
    EXPECT_EQ(watch.body.find(reason), std::string::npos) << "the reason is for the operators";
    // No replay tool can run here, so pictures of a shown entry could not be served either. A 410
    // for them means that the hiding is checked before the making of pictures.
    for (const std::string& path : {"/replays/" + id, "/replays/" + id + ".gif", "/replays/" + id + ".png",
                                    "/replays/" + id + ".mp4"}) {
        SCOPED_TRACE(path);
        const Answer a = get(port(), path);
        EXPECT_EQ(a.status, 410);
        EXPECT_EQ(a.parsed()["error"], "this game was taken down from the board");
    }

    // The game stays down in any file: the same bytes, or another name on it.
    const std::string game = game_of(middle());
    for (const std::string& again : {game, renamed(game, "AGAIN")}) {
        const Answer a = upload(port(), again);
        EXPECT_EQ(a.status, 410) << a.body;
    }
    EXPECT_EQ(places(port(), "classic/easy").size(), 2u);

    const Command shown = moderate({"unhide", id});
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_TRUE(front_page_comes_to(port(), middle(), true)) << "the front page never lists entry " << id << " again";
    EXPECT_EQ(places(port(), "classic/easy"),
              (std::vector<std::pair<int64_t, int64_t>>{{first(), 1}, {middle(), 2}, {last(), 3}}));
    EXPECT_EQ(get(port(), "/watch/" + id).status, 200);
    EXPECT_EQ(get(port(), "/replays/" + id).status, 200);

    // One line an action, oldest first, naming who ran the command.
    const Command audit = moderate({"audit"});
    ASSERT_EQ(audit.status, 0) << audit.output;
    const std::vector<std::string> lines = lines_of(audit.output);
    ASSERT_EQ(lines.size(), 2u) << audit.output;
    // Ends in a space, which separates the UTC time from the action. regex_match needs the whole
    // line to fit, so anything added to an audit line fails the test.
    const std::string when = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(when + "hide " + id + " by " + me() + ": a copy of another player's game")))
        << lines[0];
    // Nothing follows the user's name here, since unhide was given no reason.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(when + "unhide " + id + " by " + me()))) << lines[1];
}

TEST_P(BoardModeration, RefusalsSayWhyInOneLineAndWriteNothing) {
    // One entry is hidden beforehand, so that hiding twice and showing a visible entry can both be
    // tried. It is also the one action the audit may hold at the end.
    ASSERT_EQ(moderate({"hide", std::to_string(last()), "--reason", "first"}).status, 0);
    const std::string shown = std::to_string(middle()), hidden = std::to_string(last());
    const std::string absent = folder() + "/none.sqlite";
    // Status 2 goes with arguments that cannot be read, such as a missing value or an ID of 0;
    // status 1 goes with a well-formed command that is refused.
    struct Case {
        const char* what;
        std::vector<std::string> args;  // the board's --db is added unless one is given
        int status;
        std::string words;
    };
    // The long reason has 501 characters, one more than the 500 its message names.
    std::vector<Case> cases = {
        {"an unknown entry", {"hide", "99999", "--reason", "x"}, 1, "no entry 99999 on this board"},
        {"an unknown entry shown", {"unhide", "99999"}, 1, "no entry 99999 on this board"},
        {"hidden already", {"hide", hidden, "--reason", "again"}, 1, "entry " + hidden + " is hidden already"},
        {"not hidden", {"unhide", shown}, 1, "entry " + shown + " is not hidden"},
        {"no reason", {"hide", shown}, 2, "--reason"},
        {"a blank reason", {"hide", shown, "--reason", "   "}, 1, "give a --reason"},
        {"a reason of two lines", {"hide", shown, "--reason", "one\ntwo"}, 1, "one line"},
        {"a reason too long", {"hide", shown, "--reason", std::string(501, 'x')}, 1, "longer than 500"},
        {"no number", {"hide", "abc", "--reason", "x"}, 2, "ID"},
        {"entry 0", {"hide", "0", "--reason", "x"}, 2, "ID"},
        {"no database named", {"audit", "--db"}, 2, "--db"},
    };
    // What stands for an unreachable database differs by store: a file that does not exist, or a
    // server address with no socket behind it.
    if (GetParam() == "sqlite")
        cases.push_back({"no board there", {"hide", shown, "--reason", "x", "--db", absent}, 1, "no SQLite board there"});
    else
        cases.push_back({"a database that does not answer",
                         {"hide", shown, "--reason", "x", "--db", "postgresql:///none?host=/nonexistent&port=1"},
                         1,
                         "postgresql: "});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case with its own --db must not get the fixture's as well. This includes the audit
        // case, whose --db has no value on purpose.
        const bool own_db = std::find(c.args.begin(), c.args.end(), "--db") != c.args.end();
        const Command got = own_db ? board_command(c.args) : moderate(c.args);
        EXPECT_EQ(got.status, c.status) << got.output;
        EXPECT_NE(got.output.find(c.words), std::string::npos) << got.output;
        // The one-line rule is held against refusals with status 1; output for unreadable
        // arguments may be longer.
        if (got.status == 1) {
            EXPECT_EQ(lines_of(got.output).size(), 1u) << got.output;
        }
    }
    // SQLite by default creates a missing file when it opens one, so a mistyped path could leave
    // an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(absent));
    // Nothing changed: one action in the audit, and the boards as they were.
    EXPECT_EQ(lines_of(moderate({"audit"}).output).size(), 1u);
    EXPECT_EQ(places(port(), "classic/easy"), (std::vector<std::pair<int64_t, int64_t>>{{first(), 1}, {middle(), 2}}));
}

// The parameter becomes the end of the test's name, where gtest takes letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stores, BoardModeration, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
