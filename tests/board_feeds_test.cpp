// The board's Atom feeds of new first places, from the real skerrow-board on
// a SQLite file (with a public address) and on a real PostgreSQL server the
// test starts (links from the Host asked for), read back with libxml2.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "feeds.h"
#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"
#include "support/xml_reading.h"

namespace {

using nlohmann::json;

const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
const std::vector<std::string> QUIET = {"--replay-tool", "/nonexistent/skerrow-replay", "--uploads-per-minute", "0",
                                        "--uploads-per-day", "0", "--workers", "2"};
const char* const PUBLIC_URL = "https://scores.example.org/";  // with the slash an operator might add
const char* const ATOM = "http://www.w3.org/2005/Atom";
const int64_t DAY_MS = 86400000;

struct Answer {
    int status = 0;
    std::string body, content_type, etag, cache_control;
};

Answer get(int port, const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const httplib::Result r = c.Get(path.c_str(), headers);
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.content_type = r->get_header_value("Content-Type");
    a.etag = r->get_header_value("ETag");
    a.cache_control = r->get_header_value("Cache-Control");
    return a;
}

int64_t upload(int port, const std::string& game) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const httplib::Result r = c.Post("/api/replays", game, "application/octet-stream");
    if (!r || r->status != 201) return 0;
    return json::parse(r->body)["id"].get<int64_t>();
}

uint32_t score_of(const std::string& game) { return le32(game, 8); }

// The feed read as a feed reader would, with what RFC 4287 asks of every
// feed and entry checked on the way; the watch page ids its entries link, in
// their order.
std::vector<int64_t> feed_entries(const Answer& a, const std::string& base, const std::string& self_path) {
    std::vector<int64_t> ids;
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.content_type, "application/atom+xml");
    const XmlDoc feed(a.body, "a", ATOM);
    EXPECT_TRUE(feed.parsed()) << a.body;
    if (!feed.parsed()) return ids;
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_EQ(feed.one("/a:feed/a:id"), base + self_path);
    EXPECT_EQ(feed.one("/a:feed/a:link[@rel = 'self']/@href"), base + self_path);
    EXPECT_NE(feed.one("/a:feed/a:title"), "");
    EXPECT_TRUE(std::regex_match(feed.one("/a:feed/a:updated"), rfc3339)) << feed.one("/a:feed/a:updated");
    EXPECT_EQ(feed.count("/a:feed/a:author/a:name"), 1u);
    const size_t entries = feed.count("/a:feed/a:entry");
    for (size_t i = 1; i <= entries; i++) {
        const std::string entry = "/a:feed/a:entry[" + std::to_string(i) + "]";
        SCOPED_TRACE(entry);
        const std::string link = feed.one(entry + "/a:link[@rel = 'alternate']/@href");
        const std::string prefix = base + "/watch/";
        EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
        if (link.rfind(prefix, 0) == 0) ids.push_back(std::stoll(link.substr(prefix.size())));
        EXPECT_EQ(feed.one(entry + "/a:id").rfind(link, 0), 0u);
        EXPECT_TRUE(std::regex_match(feed.one(entry + "/a:updated"), rfc3339));
        EXPECT_NE(feed.one(entry + "/a:title"), "");
        EXPECT_NE(feed.one(entry + "/a:author/a:name"), "") << "a game without a name is still someone's";
    }
    // No two entries with one id (RFC 4287, 4.1.1).
    std::vector<std::string> entry_ids = feed.all("/a:feed/a:entry/a:id");
    std::sort(entry_ids.begin(), entry_ids.end());
    EXPECT_EQ(std::adjacent_find(entry_ids.begin(), entry_ids.end()), entry_ids.end());
    return ids;
}

// What Debian's feedparser, as feed readers use, makes of the feed: its
// version and whether it found fault, then each entry's link and author.
std::string feedparser_reading(const std::string& feed) {
    char path[] = "/tmp/skerrow-feed-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "no temporary file";
    const bool written = write(fd, feed.data(), feed.size()) == (ssize_t)feed.size();
    close(fd);
    const std::string out = std::string(path) + ".out";
    const char* script =
        "import feedparser, sys\n"
        "f = feedparser.parse(sys.argv[1])\n"
        "print(f.version, f.bozo)\n"
        "for e in f.entries: print(e.link, e.author)\n";
    const int status = written ? run_program({"/usr/bin/python3", "-c", script, path}, out) : -1;
    std::string reading = read_bytes(out);
    unlink(path);
    unlink(out.c_str());
    return status == 0 ? reading : "feedparser failed: " + reading;
}

class BoardFeeds : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::vector<std::string> options = QUIET;
        bool skip = false;
        const std::string why = database_.open(GetParam(), folder_.path(), skip);
        if (skip) GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
        db_ = database_.where;
        if (GetParam() != "postgresql") {
            options.insert(options.end(), {"--public-url", PUBLIC_URL});
        }
        board_ = std::make_unique<BoardProcess>(db_, options);
        ASSERT_TRUE(board_->ready()) << board_->log();
        base_ = GetParam() == "postgresql" ? "http://127.0.0.1:" + std::to_string(port()) : "https://scores.example.org";
    }
    int port() const { return board_->port(); }

    TempFolder folder_;
    TestDatabase database_;
    std::string db_, base_;
    std::unique_ptr<BoardProcess> board_;
};

TEST_P(BoardFeeds, OnlyNewFirstPlacesAppearAndOneTakenDownLeaves) {
    // Four Classic Easy games, by rising score.
    std::vector<std::string> games;
    for (int n : {0, 3, 6, 9}) games.push_back(distinct_game(n));
    std::sort(games.begin(), games.end(),
              [](const std::string& a, const std::string& b) { return score_of(a) < score_of(b); });
    for (size_t i = 1; i < games.size(); i++) ASSERT_LT(score_of(games[i - 1]), score_of(games[i]));
    games[2] = renamed(games[2], "A<&>\"B");

    const std::string path = "/feeds/classic-easy.atom";
    EXPECT_TRUE(feed_entries(get(port(), path), base_, path).empty()) << "a board with no games has none";
    // Uploaded second, lowest, highest, third: each first place when it came, newest first.
    struct Step {
        size_t game;
        std::vector<size_t> firsts;
    };
    const std::vector<Step> steps = {{1, {1}}, {0, {1}}, {3, {3, 1}}, {2, {3, 1}}};
    int64_t ids[4] = {0, 0, 0, 0};
    for (const Step& step : steps) {
        SCOPED_TRACE("after game " + std::to_string(step.game));
        ids[step.game] = upload(port(), games[step.game]);
        ASSERT_NE(ids[step.game], 0);
        std::vector<int64_t> want;
        for (size_t g : step.firsts) want.push_back(ids[g]);
        EXPECT_EQ(feed_entries(get(port(), path), base_, path), want);
    }
    // The entries say who, how much and where.
    const Answer a = get(port(), path);
    const XmlDoc feed(a.body, "a", ATOM);
    EXPECT_EQ(feed.one("/a:feed/a:entry[1]/a:title"), feed.one("/a:feed/a:entry[1]/a:author/a:name") + ": " +
                                                          std::to_string(score_of(games[3])) + ", first on Classic Easy");

    // Another board's feed knows nothing of them; an unknown one is not there.
    EXPECT_TRUE(feed_entries(get(port(), "/feeds/arcade-hard.atom"), base_, "/feeds/arcade-hard.atom").empty());
    for (const char* missing : {"/feeds/Classic-Easy.atom", "/feeds/classic.atom", "/feeds/classic-easy", "/feeds/.atom"})
        EXPECT_EQ(get(port(), missing).status, 404) << missing;

    // A reader that has the feed hears it is unchanged, until it changes.
    EXPECT_EQ(a.cache_control, "public, max-age=300");
    ASSERT_FALSE(a.etag.empty());
    const Answer same = get(port(), path, {{"If-None-Match", a.etag}});
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());

    // Taken down, the top game leaves the feed, and the game that was first
    // without it stands there in its place.
    char made[] = "/tmp/skerrow-feeds-XXXXXX";
    const int fd = mkstemp(made);
    if (fd >= 0) close(fd);
    ASSERT_EQ(run_program({BOARD, "hide", std::to_string(ids[3]), "--reason", "not a real game", "--db", db_}, made), 0)
        << read_bytes(made);
    unlink(made);
    const Answer after = get(port(), path);
    EXPECT_EQ(feed_entries(after, base_, path), (std::vector<int64_t>{ids[2], ids[1]}));
    EXPECT_EQ(after.body.find("/watch/" + std::to_string(ids[3])), std::string::npos);
    EXPECT_NE(after.etag, a.etag);
    EXPECT_EQ(get(port(), path, {{"If-None-Match", a.etag}}).status, 200);
    // The name comes back as it was sent, whatever XML makes of its characters.
    const XmlDoc shown(after.body, "a", ATOM);
    EXPECT_EQ(shown.one("/a:feed/a:entry[1]/a:author/a:name"), "A<&>\"B");
    EXPECT_EQ(shown.one("/a:feed/a:entry[1]/a:title"),
              "A<&>\"B: " + std::to_string(score_of(games[2])) + ", first on Classic Easy");

    // And as feed readers read it.
    const std::vector<std::string> names = shown.all("/a:feed/a:entry/a:author/a:name");
    ASSERT_EQ(names.size(), 2u);
    const std::string want = "atom10 False\n" + base_ + "/watch/" + std::to_string(ids[2]) + " " + names[0] + "\n" +
                             base_ + "/watch/" + std::to_string(ids[1]) + " " + names[1] + "\n";
    EXPECT_EQ(feedparser_reading(after.body), want);

    // The pages name their feeds for readers and browsers to find.
    const std::string front = get(port(), "/").body;
    for (const std::string feed : {"classic-easy", "adrenaline-hard", "daily"})
        EXPECT_TRUE(std::regex_search(
            front, std::regex("<link rel=\"alternate\" type=\"application/atom\\+xml\" title=\"New first places: [^\"]+\" "
                              "href=\"/feeds/" + feed + "\\.atom\">")))
            << feed;
}

TEST_P(BoardFeeds, TheDailyFeedHasTheFirstPlacesOfEachSkill) {
    const int64_t today = (int64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() /
                          DAY_MS;
    struct Game {
        int32_t skill;
        int n;
        std::string bytes;
        int64_t id = 0;
    };
    std::vector<Game> games = {{0, 2, ""}, {0, 0, ""}, {1, 0, ""}, {0, 4, ""}};
    for (Game& g : games) {
        g.bytes = daily_game(today, g.skill, g.n);
        ASSERT_FALSE(g.bytes.empty());
    }
    // What was first on its skill's board when it came, newest first.
    std::vector<int64_t> want;
    uint32_t best[2] = {0, 0};
    bool any[2] = {false, false};
    for (Game& g : games) {
        g.id = upload(port(), g.bytes);
        ASSERT_NE(g.id, 0);
        if (!any[g.skill] || score_of(g.bytes) > best[g.skill]) want.insert(want.begin(), g.id);
        any[g.skill] = true;
        best[g.skill] = std::max(best[g.skill], score_of(g.bytes));
    }
    ASSERT_GE(want.size(), 2u);
    ASSERT_LT(want.size(), games.size()) << "the games should include one that was not first";

    const std::string path = "/feeds/daily.atom";
    const Answer a = get(port(), path);
    EXPECT_EQ(feed_entries(a, base_, path), want);
    const XmlDoc feed(a.body, "a", ATOM);
    EXPECT_EQ(feed.count("/a:feed/a:entry/a:id[substring(., string-length(.) - 11) = '#daily-climb']"), want.size());
    EXPECT_EQ(feed.one("/a:feed/a:link[@rel = 'alternate']/@href"), base_ + "/daily");
    EXPECT_NE(get(port(), "/daily").body.find("<link rel=\"alternate\" type=\"application/atom+xml\" title=\"New first "
                                              "places: daily climb\" href=\"/feeds/daily.atom\">"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stores, BoardFeeds, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Who was first when they came, from a board in its order (score down, ties
// to the earlier upload): hidden entries neither count nor hold first place.
TEST(FirstPlaces, AreTheEntriesThatBeatEveryEarlierOne) {
    auto entry = [](int64_t id, uint32_t score, int64_t uploaded, bool hidden = false) {
        Entry e;
        e.id = id;
        e.score = score;
        e.uploaded = uploaded;
        e.hidden = hidden;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<Entry> board;
        std::vector<int64_t> firsts;  // newest first
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"rising scores, each first", {entry(3, 30, 300), entry(2, 20, 200), entry(1, 10, 100)}, {3, 2, 1}},
        {"a later lower score is not", {entry(1, 30, 100), entry(2, 20, 200), entry(3, 10, 300)}, {1}},
        {"a tie goes to the earlier", {entry(1, 20, 100), entry(2, 20, 200)}, {1}},
        {"the same millisecond: the smaller id came first", {entry(5, 20, 100), entry(4, 10, 100)}, {5, 4}},
        {"a hidden first place holds nothing",
         {entry(9, 50, 100, true), entry(2, 40, 200), entry(1, 10, 50)},
         {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> got;
        for (const Entry& e : first_places(c.board)) got.push_back(e.id);
        EXPECT_EQ(got, c.firsts);
    }
}

}  // namespace
