// skerrow-board backup against a real running board: a copy taken while
// uploads go on is a board of its own moment, a copy of a quiet board is the
// same board, and an existing file or a PostgreSQL board are refused.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/board_support.h"
#include "support/distinct_games.h"
#include "support/game_fixture.h"

namespace {

using nlohmann::json;

const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
const std::vector<std::string> QUIET = {"--replay-tool", "/nonexistent/skerrow-replay", "--uploads-per-minute", "0",
                                        "--uploads-per-day", "0", "--workers", "2"};

int upload(int port, const std::string& bytes) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const httplib::Result r = c.Post("/api/replays", bytes, "application/octet-stream");
    return r ? r->status : 0;
}

json boards_of(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    const httplib::Result r = c.Get("/api/boards");
    return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
}

// Every entry of every board by id.
std::map<int64_t, json> entries_by_id(const json& boards) {
    std::map<int64_t, json> all;
    for (const json& b : boards["boards"])
        for (json e : b["entries"]) {
            e.erase("rank");  // a place depends on what else the board holds
            all[e["id"].get<int64_t>()] = e;
        }
    return all;
}

int backup(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv = {BOARD, "backup"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, log);
}

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(BoardBackup, ACopyTakenDuringUploadsServesTheSameEntries) {
    TempFolder folder;
    const std::string db = folder.path() + "/board.sqlite", copy = folder.path() + "/copy.sqlite";
    BoardProcess board(db, QUIET);
    ASSERT_TRUE(board.ready()) << board.log();
    for (int i = 0; i < 3; i++) ASSERT_EQ(upload(board.port(), renamed(genuine_replay(i), numbered_name(i))), 201);

    // Uploads go on while the copy is taken.
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread uploader([&] {
        for (int i = 0; !stop; i++)
            if (upload(board.port(), renamed(distinct_game(i), numbered_name(100 + i))) == 201) taken++;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (taken < 2) {
        stop = true;
        uploader.join();
        FAIL() << "no uploads were taken";
    }
    const int status = backup({"--db", db, copy}, folder.path() + "/backup.log");
    stop = true;
    uploader.join();
    ASSERT_EQ(status, 0) << text_of(folder.path() + "/backup.log");

    BoardProcess restored(copy, QUIET);
    ASSERT_TRUE(restored.ready()) << restored.log();
    const std::map<int64_t, json> original = entries_by_id(boards_of(board.port()));
    const std::map<int64_t, json> copied = entries_by_id(boards_of(restored.port()));
    // At least what was answered before the backup began; never an entry the
    // board does not have, and each the same as the board's.
    EXPECT_GE(copied.size(), 3u + 2u);
    EXPECT_LE(copied.size(), original.size());
    for (const auto& [id, e] : copied) {
        ASSERT_TRUE(original.count(id)) << "entry " << id << " is only in the copy";
        EXPECT_EQ(e, original.at(id)) << "entry " << id;
    }
    // The copy is a board: it takes uploads of its own.
    EXPECT_EQ(upload(restored.port(), renamed(distinct_game(10000), "RESTORED")), 201);

    // A quiet board's copy answers exactly as the board does, places included.
    const std::string quiet_copy = folder.path() + "/quiet.sqlite";
    ASSERT_EQ(backup({"--db", db, quiet_copy}, folder.path() + "/backup.log"), 0);
    BoardProcess quiet(quiet_copy, QUIET);
    ASSERT_TRUE(quiet.ready()) << quiet.log();
    EXPECT_EQ(boards_of(quiet.port()), boards_of(board.port()));
}

TEST(BoardBackup, RefusesWhatItShouldNotWriteInOneLine) {
    TempFolder folder;
    const std::string db = folder.path() + "/board.sqlite", copy = folder.path() + "/copy.sqlite";
    {
        BoardProcess board(db, QUIET);
        ASSERT_TRUE(board.ready()) << board.log();
        ASSERT_EQ(upload(board.port(), genuine_replay(1)), 201);
    }
    std::ofstream(copy) << "a file of the operator's";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* words;
    };
    const Case cases[] = {
        {"an existing file", {"--db", db, copy}, 1, "already exists"},
        {"no board there", {"--db", folder.path() + "/none.sqlite", folder.path() + "/x.sqlite"}, 1, "no SQLite board"},
        {"a PostgreSQL board", {"--db", "postgresql://skerrow@localhost/skerrow", folder.path() + "/x.sqlite"}, 1,
         "pg_dump"},
        {"no file named", {"--db", db}, 2, "FILE"},
    };
    for (const Case& c : cases) {
        const std::string log = folder.path() + "/backup.log";
        std::filesystem::remove(log);
        EXPECT_EQ(backup(c.args, log), c.status) << c.what;
        const std::string said = text_of(log);
        EXPECT_NE(said.find(c.words), std::string::npos) << c.what << ": " << said;
        EXPECT_FALSE(std::filesystem::exists(folder.path() + "/x.sqlite")) << c.what;
    }
    EXPECT_EQ(text_of(copy), "a file of the operator's");
    // Nothing half-written is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();

    ASSERT_EQ(backup({"--force", "--db", db, copy}, folder.path() + "/backup.log"), 0);
    BoardProcess restored(copy, QUIET);
    ASSERT_TRUE(restored.ready()) << restored.log();
    EXPECT_EQ(entries_by_id(boards_of(restored.port())).size(), 1u);
}
