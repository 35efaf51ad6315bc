// Two skerrow-board processes on one real PostgreSQL server, as behind one
// address: one game is one entry whichever server takes it, every upload and
// every hidden entry shows on both servers' boards and front pages, and each
// picture is made by one of them and served by both.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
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

const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
const std::vector<std::string> QUIET = {"--replay-tool", "/nonexistent/skerrow-replay", "--uploads-per-minute", "0",
                                        "--uploads-per-day", "0", "--workers", "1"};

struct Answer {
    int status = 0;
    std::string body;
    json parsed() const { return json::parse(body, nullptr, false); }
};

Answer get(int port, const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const httplib::Result r = c.Get(path.c_str());
    return r ? Answer{r->status, r->body} : Answer{};
}

Answer upload(int port, const std::string& bytes) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    const httplib::Result r = c.Post("/api/replays", bytes, "application/octet-stream");
    return r ? Answer{r->status, r->body} : Answer{};
}

std::string watch_link(int64_t id) { return "href=\"/watch/" + std::to_string(id) + "\""; }

// Asks a server's front page for up to a few seconds until every entry shown
// is listed and none of the gone; whether it came to that.
bool front_page_comes_to(int port, const std::vector<int64_t>& shown, const std::vector<int64_t>& gone = {}) {
    const auto until = steady_clock::now() + seconds(5);
    while (steady_clock::now() < until) {
        const std::string page = get(port, "/").body;
        bool all = true;
        for (int64_t id : shown) all = all && page.find(watch_link(id)) != std::string::npos;
        for (int64_t id : gone) all = all && page.find(watch_link(id)) == std::string::npos;
        if (all) return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// Every entry id on every board of a server's JSON.
std::set<int64_t> listed(int port) {
    std::set<int64_t> ids;
    const json j = get(port, "/api/boards").parsed();
    for (const json& b : j["boards"])
        for (const json& e : b["entries"]) ids.insert(e["id"].get<int64_t>());
    return ids;
}

// A sample of the metrics page with its labels written out; 0 when absent.
double sample(const std::string& metrics, const std::string& name) {
    const size_t at = metrics.find("\n" + name + " ");
    return at == std::string::npos ? 0 : std::atof(metrics.c_str() + at + name.size() + 2);
}

class BoardServers : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = PostgresServer::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        postgres_ = std::make_unique<PostgresServer>();
        ASSERT_TRUE(postgres_->running()) << postgres_->error();
    }
    void start(const std::vector<std::string>& options) {
        for (auto& s : servers_) {
            s = std::make_unique<BoardProcess>(postgres_->url(), options);
            ASSERT_TRUE(s->ready()) << s->log();
        }
    }
    int a() const { return servers_[0]->port(); }
    int b() const { return servers_[1]->port(); }
    std::string url() const { return postgres_->url(); }

private:
    std::unique_ptr<PostgresServer> postgres_;
    std::unique_ptr<BoardProcess> servers_[2];
};

TEST_F(BoardServers, OneBoardWhicheverServerIsAsked) {
    start(QUIET);
    ASSERT_EQ(get(a(), "/").status, 200);
    ASSERT_EQ(get(b(), "/").status, 200);

    // The same game in two files, sent to both at once: one entry, and the
    // later is told it is that entry.
    std::vector<int64_t> raced;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const std::string game = genuine_replay(round);
        Answer to_a, to_b;
        std::thread ta([&] { to_a = upload(a(), renamed(game, "RACER A")); });
        std::thread tb([&] { to_b = upload(b(), renamed(game, "RACER B")); });
        ta.join();
        tb.join();
        EXPECT_EQ(std::multiset<int>({to_a.status, to_b.status}), std::multiset<int>({201, 409})) << to_a.body << to_b.body;
        ASSERT_EQ(to_a.parsed()["id"], to_b.parsed()["id"]);
        raced.push_back(to_a.parsed()["id"].get<int64_t>());
    }

    // Different games to each: all of them on both, in JSON at once and on
    // the cached front pages within a second or so.
    std::vector<int64_t> all = raced;
    for (int n = 0; n < 4; n++) {
        const Answer made = upload(n % 2 ? b() : a(), distinct_game(n));
        ASSERT_EQ(made.status, 201) << made.body;
        all.push_back(made.parsed()["id"].get<int64_t>());
    }
    const std::set<int64_t> everything(all.begin(), all.end());
    EXPECT_EQ(everything.size(), all.size());
    EXPECT_EQ(listed(a()), everything);
    EXPECT_EQ(listed(b()), everything);
    EXPECT_EQ(get(a(), "/api/boards").body, get(b(), "/api/boards").body);
    EXPECT_TRUE(front_page_comes_to(a(), all)) << "server A's front page misses an upload";
    EXPECT_TRUE(front_page_comes_to(b(), all)) << "server B's front page misses an upload";

    // An operator hides one: both servers drop it.
    const int64_t taken = all[3];
    ASSERT_EQ(run_program({BOARD, "hide", std::to_string(taken), "--reason", "test", "--db", url()}), 0);
    std::vector<int64_t> left = all;
    left.erase(left.begin() + 3);
    EXPECT_TRUE(front_page_comes_to(a(), left, {taken})) << "server A's front page still lists the hidden entry";
    EXPECT_TRUE(front_page_comes_to(b(), left, {taken})) << "server B's front page still lists the hidden entry";
    EXPECT_EQ(listed(a()).count(taken), 0u);
    EXPECT_EQ(listed(b()).count(taken), 0u);
    EXPECT_EQ(get(a(), "/watch/" + std::to_string(taken)).status, 410);
    EXPECT_EQ(get(b(), "/watch/" + std::to_string(taken)).status, 410);
}

TEST_F(BoardServers, EachPictureAndVideoIsMadeByOneServerAndServedByBoth) {
    start({"--replay-tool", std::string(SKERROW_BIN_DIR) + "/skerrow-replay", "--media", SKERROW_MEDIA_DIR,
           "--uploads-per-minute", "0", "--workers", "1"});
    const Answer made = upload(a(), genuine_replay(1));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string id = std::to_string(made.parsed()["id"].get<int64_t>());
    // The poster, and the video: minutes of work that neither server may do twice.
    const struct Kind {
        const char* suffix;
        const char* metric;
        const char* magic;  // at offset
        size_t at;
    } kinds[] = {{".png", "poster", "\x89PNG", 0}, {".mp4", "video", "ftyp", 4}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.metric);
        const std::string path = "/replays/" + id + kind.suffix;
        // Both asked at once, then again as Retry-After says, until both have it.
        std::string got[2];
        const int ports[2] = {a(), b()};
        std::vector<std::thread> askers;
        for (int i = 0; i < 2; i++)
            askers.emplace_back([&, i] {
                const auto until = steady_clock::now() + seconds(600);
                while (steady_clock::now() < until) {
                    const Answer r = get(ports[i], path);
                    if (r.status == 200) {
                        got[i] = r.body;
                        return;
                    }
                    if (r.status != 503) return;
                    std::this_thread::sleep_for(milliseconds(100));
                }
            });
        for (std::thread& t : askers) t.join();
        const std::string magic = kind.magic;
        ASSERT_EQ(got[0].compare(kind.at, magic.size(), magic), 0) << "server A never served it";
        ASSERT_EQ(got[1].compare(kind.at, magic.size(), magic), 0) << "server B never served it";
        EXPECT_TRUE(got[0] == got[1]) << "the two servers serve different files";

        double made_here = 0, taken = 0;
        for (int port : ports) {
            const std::string m = get(port, "/metrics").body;
            made_here += sample(m, std::string("skerrow_board_pictures_total{kind=\"") + kind.metric + "\",how=\"made\"}");
            taken += sample(m, std::string("skerrow_board_pictures_total{kind=\"") + kind.metric + "\",how=\"taken\"}");
        }
        EXPECT_EQ(made_here, 1) << "made more than once, or never";
        EXPECT_EQ(taken, 1) << "the other server did not take the one made";
    }
}

}  // namespace
