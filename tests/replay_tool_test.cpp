// skerrow-replay as a player runs it: info, verify and scores on the stored
// replays and on a game this test records, tampered files, bad input, and a
// replay watched frame by frame against one moved to by seeking.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/states.h"
#include "app/verify.h"
#include "core/record.h"
#include "core/video.h"
#include "play/play.h"
#include "proof/digest.h"
#include "random/random.h"
#include "replay/replay.h"
#include "replay/replay_info.h"
#include "support/game_fixture.h"
#include "../programs/replay/session.h"
#include "board.h"
#include "support/board_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// SKERROW_BIN_DIR is a macro that must expand to a string literal, so the path of the tool is
// settled at build time. Tests that go through run_tool start this binary as a separate process,
// so it has to be built before they run.
const std::string TOOL = std::string(SKERROW_BIN_DIR) + "/skerrow-replay";
// Found from this source file's own path, so the test needs the source tree in place when it runs,
// not just when it is built.
const fs::path STORED = fs::path(__FILE__).parent_path() / "fixtures" / "replays";

// What the tool must report for one stored replay. The info test matches output lines to the table
// below by index, so the order of the table is also the order of the files on its command line.
struct Stored {
    const char* file;
    const char* variant;
    const char* skill;
    uint32_t score;
    int32_t lines;
    // Frames are those the record holds, at 40 to the second: 2156 frames make the 53.9 s that the
    // text form prints.
    int64_t pairs, frames;  // counted from the bytes by hand
    // Larger than frames, since the game runs on after its record ends: arcade-hard plays 2339
    // frames on 2156 recorded ones, 183 more. Tests that play to the end compare with this number,
    // not with frames.
    int64_t played;         // frames the game plays to its game over
};
const Stored STORED_REPLAYS[] = {
    {"classic-easy.replay", "Classic", "Easy", 1718, 627, 871, 2048, 2109},
    {"arcade-hard.replay", "Arcade", "Hard", 556, 282, 748, 2156, 2339},
    {"adrenaline-easy.replay", "Adrenaline", "Easy", 1275, 718, 265, 2263, 2446},
};

// The status is the exit code, or -1 when popen fails or the shell does not exit normally. A
// binary that is not there shows up as the shell's own 127, with its message in err.
struct ToolRun {
    int status;
    std::string out, err;
};

// Makes one shell word of a path, since popen hands the command to a shell. The text must hold no
// single quote itself, as that would end the word early.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The tool as a process, its standard output and error kept apart.
ToolRun run_tool(const std::string& args) {
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
    // X's.
    char err_path[] = "/tmp/skerrow-tool-err-XXXXXX";
    const int fd = mkstemp(err_path);
    // Only the name is needed from here on: the shell opens the file again by its path for the
    // redirection.
    if (fd >= 0) close(fd);
    ToolRun r{-1, "", ""};
    // The arguments go into the command as they are, so callers quote their paths. Standard error
    // goes to a file, so only one pipe has to be drained and the tool cannot block on a second one
    // that nobody reads.
    FILE* p = popen((quoted(TOOL) + " " + args + " 2>" + err_path).c_str(), "r");
    if (p) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        // Waits for the process to end, so the error file is complete when it is read below.
        const int raw = pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::ifstream in(err_path);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(err_path);
    return r;
}

// One JSON value for each line that is not empty. Text that is not JSON makes json::parse throw,
// which fails the test that called.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> v;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a newline still counts. End becomes the size of the text, start then
        // lands one past it, and the loop stops.
        if (end == std::string::npos) end = out.size();
        if (end > start) v.push_back(json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return v;
}

// Reads in binary so that the bytes arrive unchanged. A file that cannot be opened gives an empty
// string and no error, so a missing replay shows up only in the checks that follow.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string stored(const char* name) { return (STORED / name).string(); }


// A live Arcade game flown to its end by a busy script, recorded in slot 0 of
// the fixture's folder. Returns the frames flown; the record keeps the end.
int64_t record_live_game(GameFixture& game) {
    // The game reads these globals, so they are set before it starts. The caller must have a
    // started fixture and must have set any tuning it wants by now.
    record.play_mode = PLAY_LIVE;
    record.record_slot = 0;
    std::snprintf(record.player_name, sizeof record.player_name, "TESTER");
    start_arcade();
    render_state();
    int64_t frame = 0;
    // The frame limit ends the loop even if the script never loses its last ship.
    while (game_in_flight() && frame < 100000) {
        // Starts each frame with no key held, so that only the keys of the current phase are down.
        game.controls.clear();
        // Five phases of 90 frames each, repeating every 450: x alone, x with left, nothing, x
        // with right, x alone. Frame 200 gives 200 / 90 = 2, the phase in which every key is
        // released.
        const int phase = (int)(frame / 90) % 5;
        if (phase != 2) game.controls.key(SDLK_x);
        if (phase == 1) game.controls.key(SDLK_LEFT);
        if (phase == 3) game.controls.key(SDLK_RIGHT);
        run_frame();
        frame++;
    }
    // Leaves no key held for whatever the caller runs next.
    game.controls.clear();
    return frame;
}

}  // namespace

// The stored files go to one process, which must answer with one JSON line per file in the order
// given. The recorded game is then checked against the globals the game left behind, not against
// numbers written down here.
TEST(ReplayTool, InfoReadsTheStoredReplaysAndARecordedOne) {
    std::string args = "info --json";
    for (const Stored& s : STORED_REPLAYS) args += " " + quoted(stored(s.file));
    const ToolRun r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> lines = json_lines(r.out);
    // Asserted rather than expected, since the loop uses each line's index to pick its row in
    // STORED_REPLAYS.
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); i++) {
        const Stored& s = STORED_REPLAYS[i];
        const json& j = lines[i];
        SCOPED_TRACE(s.file);
        EXPECT_EQ(j["file"], stored(s.file));
        EXPECT_EQ(j["variant"], s.variant);
        EXPECT_EQ(j["skill"], s.skill);
        EXPECT_EQ(j["score"], s.score);
        EXPECT_EQ(j["lines"], s.lines);
        EXPECT_EQ(j["pairs"], s.pairs);
        EXPECT_EQ(j["frames"], s.frames);
        // Forty frames to the second: 2048 frames are 51.2 s.
        EXPECT_DOUBLE_EQ(j["seconds"].get<double>(), s.frames / 40.0);
        EXPECT_EQ(j["default_tuning"], true);
        EXPECT_EQ(j["tuning"]["ship_gravity_y"], 3276);
        EXPECT_EQ(j["consistent"], true);
        for (const char* key : {"name", "seed"}) EXPECT_TRUE(j.contains(key)) << key;
        EXPECT_FALSE(j.contains("daily")) << "a game of the clock belongs to no day";
    }

    // A game recorded here, with a name and other tuning.
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    // Set before the game starts so that it goes into the recording. This one changed value is
    // what makes default_tuning false below.
    record.ship_gravity_x = 7;
    const int64_t flown = record_live_game(game);
    ASSERT_EQ(game_state == STATE_GAME_OVER || game_state == STATE_HIGH_SCORES, true);
    // Slot 0 of the recording is the file replay0 in the fixture's folder.
    const std::string path = game.folder.path() + "/replay0";
    const ToolRun mine = run_tool("info --json " + quoted(path));
    ASSERT_EQ(mine.status, 0) << mine.err;
    const json j = json::parse(mine.out);
    EXPECT_EQ(j["name"], "TESTER");
    EXPECT_EQ(j["score"], record.score);
    EXPECT_EQ(j["lines"], record.lines_climbed);
    EXPECT_EQ(j["default_tuning"], false);
    EXPECT_EQ(j["tuning"]["ship_gravity_x"], 7);
    EXPECT_EQ(j["consistent"], true);
    // Every frame flown until the last ship went is in the record; the
    // explosion after it is not.
    EXPECT_GT(j["frames"].get<int64_t>(), flown / 2);
    EXPECT_LE(j["frames"].get<int64_t>(), flown);

    // The text form says the same for people.
    const ToolRun text = run_tool("info " + quoted(stored("arcade-hard.replay")));
    EXPECT_EQ(text.status, 0);
    for (const char* part : {"Arcade", "Hard", "556", "282", "748 pairs", "2156 frames", "53.9 s", "consistent"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << " in\n" << text.out;
}

// Each tampered copy differs from the good file in one respect: one claims another score over the
// same controls, the other has different controls under the same claims.
TEST(ReplayTool, VerifyPassesGenuineReplaysAndCatchesTamperedOnes) {
    TempFolder folder;
    const std::string good = bytes_of(STORED / "classic-easy.replay");
    std::string raised = good;
    // The score is a little-endian 32-bit number at byte 8 of the header. It goes from 1718 to
    // 1719, the smallest lie the verifier has to notice.
    put_le32((uint8_t*)&raised[8], get_le32((const uint8_t*)&raised[8]) + 1);  // the score, one more
    std::string steered = good;
    // The record is made of two-byte pairs, and this changes the second byte of each. Offsets 401
    // to 799 in steps of 2 are the 200 pairs numbered 200 to 399 from zero. XOR flips the left
    // key, so it is pressed where it was not and released where it was.
    for (size_t i = REPLAY_HEADER_BYTES + 401; i < REPLAY_HEADER_BYTES + 801; i += 2) steered[i] ^= INPUT_LEFT;
    folder.write_file("good", good);
    folder.write_file("raised", raised);
    folder.write_file("steered", steered);

    struct Case {
        const char* file;
        int status;
        const char* says;
    };
    // How the steered game ends is not pinned down, so its row asks only for the file's name and
    // status 1. The check for \": ok\" in the loop makes sure it was not passed all the same.
    const Case cases[] = {
        {"good", 0, "good: ok: score 1718, lines 627, 2109 frames"},
        {"raised", 1, "raised: MISMATCH: replayed to score 1718, lines 627; the header says score 1719, lines 627"},
        {"steered", 1, "steered: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun r = run_tool("verify " + quoted(folder.path() + "/" + c.file));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (c.status == 1) {
            EXPECT_EQ(r.out.find(": ok"), std::string::npos) << r.out;
        }
    }

    // Many files in one process answer as each alone, in any order.
    std::vector<std::string> alone;
    // The order here is good, steered, raised, so alone[1] is steered and alone[2] is raised. The
    // joint run below takes raised first, which is why the indexes cross in the comparisons.
    for (const char* f : {"good", "steered", "raised"})
        alone.push_back(run_tool("verify --json " + quoted(folder.path() + "/" + f)).out);
    const ToolRun together = run_tool("verify --json " + quoted(folder.path() + "/raised") + " " +
                                  quoted(folder.path() + "/good") + " " + quoted(folder.path() + "/steered"));
    // One file that fails is enough to make the whole run exit with 1, though the good file among
    // them is still reported as ok.
    EXPECT_EQ(together.status, 1);
    const std::vector<json> all = json_lines(together.out);
    ASSERT_EQ(all.size(), 3u);
    // Compared as parsed values. A game that left state behind would change the answer for the
    // file after it, and raised comes before good here so that a failed file precedes a genuine
    // one.
    EXPECT_EQ(all[0], json::parse(alone[2]));
    EXPECT_EQ(all[1], json::parse(alone[0]));
    EXPECT_EQ(all[2], json::parse(alone[1]));
    EXPECT_EQ(all[1]["status"], "ok");
    EXPECT_EQ(all[0]["status"], "MISMATCH");
    EXPECT_NE(all[2]["status"], "ok");
}

// The tool's per-frame digests are the game proof's: the same game, played by
// the windowed game as a menu plays it, digested frame by frame here.
TEST(ReplayTool, VerifyDigestsAgreeWithTheGamesOwnFrameForFrame) {
    for (const Stored& s : STORED_REPLAYS) {
        SCOPED_TRACE(s.file);
        // A new fixture for each replay, so no game starts from what the one before it left.
        GameFixture game;
        ASSERT_EQ(game.started(), 0);
        game.folder.write_file("replay0", bytes_of(STORED / s.file));
        snprintf(replay_path, sizeof replay_path, "replay0");
        // Taken before start_replay, because the counter may already have moved. Each digest below
        // is given this same base.
        const uint64_t base = game_random_draws;
        ASSERT_EQ(start_replay(), 1);
        render_state();
        std::vector<uint64_t> own;
        // The limit of 30000 is far above the longest stored game, 2446 frames, and only stops a
        // game that never ends.
        while (game_in_flight() && own.size() < 30000) {
            run_frame();
            own.push_back(digest_value(take_digest(base)));
        }
        // The loop runs until the game is no longer in flight, so the count is the played figure
        // and includes the frames after the record's end.
        ASSERT_EQ((int64_t)own.size(), s.played) << "state " << game_state;

        const ToolRun r = run_tool("verify --digest " + quoted(stored(s.file)));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint64_t> tool;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t frame = line.find("\tframe ");
            // Only the lines for single frames carry this field. Others, such as the result for
            // the file, are skipped.
            if (frame == std::string::npos) continue;
            // The digest is the last tab-separated field, written in hexadecimal.
            tool.push_back(std::stoull(line.substr(line.rfind('\t') + 1), nullptr, 16));
        }
        ASSERT_EQ(tool.size(), own.size());
        // Stops at the first frame that differs, which is the useful one, as later frames build on
        // it. Frames are reported counting from 1, so index 0 prints as frame 1.
        for (size_t i = 0; i < own.size(); i++) ASSERT_EQ(tool[i], own[i]) << "frame " << i + 1;
    }
}

// A file's name gives its place: cle01 is Classic Easy, first entry, and ade03 is Adrenaline Easy,
// third entry. The folder holds a genuine entry, one with a raised score, one genuine entry below
// it, and one that is no replay.
TEST(ReplayTool, ScoresListsTheTablesAndProvesTheirEntries) {
    TempFolder folder;
    folder.write_file("HiScore/cle01", bytes_of(STORED / "classic-easy.replay"));
    std::string raised = bytes_of(STORED / "arcade-hard.replay");
    // Only the header's claim changes, from 556 to 99999. The controls still play to 556.
    put_le32((uint8_t*)&raised[8], 99999);
    folder.write_file("HiScore/arh01", raised);
    folder.write_file("HiScore/arh02", bytes_of(STORED / "arcade-hard.replay"));
    folder.write_file("HiScore/ade03", "broken");

    // Without --verify no game is played. The raised score is listed as claimed, the broken file
    // is reported inside its entry, and the exit status is still 0.
    const ToolRun plain = run_tool("scores --json " + quoted(folder.path()));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<json> tables = json_lines(plain.out);
    ASSERT_EQ(tables.size(), 6u);
    // The order in which the tables must come: by variant, Easy before Hard within each. The
    // indexes used further down rest on it, so tables[3] is Arcade Hard.
    const char* const names[6][2] = {{"Classic", "Easy"}, {"Classic", "Hard"}, {"Arcade", "Easy"},
                                     {"Arcade", "Hard"},  {"Adrenaline", "Easy"}, {"Adrenaline", "Hard"}};
    for (int t = 0; t < 6; t++) {
        EXPECT_EQ(tables[t]["variant"], names[t][0]);
        EXPECT_EQ(tables[t]["skill"], names[t][1]);
        // A table has five entries even when its files are absent; an empty place is an entry
        // whose present is false.
        ASSERT_EQ(tables[t]["entries"].size(), 5u);
    }
    EXPECT_EQ(tables[0]["entries"][0]["score"], 1718);
    EXPECT_EQ(tables[0]["entries"][0]["lines"], 627);
    EXPECT_EQ(tables[0]["entries"][1]["present"], false);
    EXPECT_EQ(tables[3]["entries"][0]["score"], 99999);
    EXPECT_EQ(tables[3]["entries"][1]["score"], 556);
    EXPECT_TRUE(tables[4]["entries"][2].contains("problem"));

    const ToolRun checked = run_tool("scores --verify --json " + quoted(folder.path()));
    EXPECT_EQ(checked.status, 1) << "one entry claims more than it scores";
    const std::vector<json> proved = json_lines(checked.out);
    ASSERT_EQ(proved.size(), 6u);
    EXPECT_EQ(proved[0]["entries"][0]["verified"], "ok");
    EXPECT_EQ(proved[3]["entries"][1]["verified"], "ok");
    EXPECT_NE(proved[3]["entries"][0]["verified"].get<std::string>().find("MISMATCH"), std::string::npos);

    const ToolRun text = run_tool("scores " + quoted(folder.path()));
    EXPECT_NE(text.out.find("Classic Easy"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1718"), std::string::npos) << text.out;
    // A folder that does not exist is bad input with status 2, unlike an entry that fails its
    // proof, which gives 1.
    EXPECT_EQ(run_tool("scores " + quoted(folder.path() + "/nowhere")).status, 2);
}

// With no folder named, the tables come from the player's game folder by the
// launcher's rule: XDG_DATA_HOME only when absolute, else the home folder.
TEST(ReplayTool, ScoresFindThePlayersGameFolderAsTheGameDoes) {
    struct Case {
        const char* what;
        const char* data_home;  // under the test's folder when it starts with '/'
        const char* game_folder;
    };
    const Case cases[] = {
        {"an absolute XDG_DATA_HOME", "/data", "data/skerrow"},
        {"a relative XDG_DATA_HOME is ignored", "data", "home/.local/share/skerrow"},
        {"no XDG_DATA_HOME", nullptr, "home/.local/share/skerrow"},
    };
    const char* home_before = getenv("HOME");
    const char* data_before = getenv("XDG_DATA_HOME");
    // Copied at once, because setenv and unsetenv may invalidate what getenv returned. After this
    // the two pointers serve only to tell a variable that was unset from one that was empty.
    const std::string kept_home = home_before ? home_before : "", kept_data = data_before ? data_before : "";
    for (const Case& c : cases) {
        TempFolder folder;
        // The score exists only in the folder the rule should pick, so a tool that looks elsewhere
        // finds no 1718.
        folder.write_file((std::string(c.game_folder) + "/HiScore/cle01").c_str(), bytes_of(STORED / "classic-easy.replay"));
        // HOME is set in every case, including the first, where an absolute XDG_DATA_HOME has to
        // win over it.
        setenv("HOME", (folder.path() + "/home").c_str(), 1);
        if (!c.data_home) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", c.data_home[0] == '/' ? (folder.path() + c.data_home).c_str() : c.data_home, 1);
        const ToolRun r = run_tool("scores --json");
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        const std::vector<json> tables = json_lines(r.out);
        ASSERT_EQ(tables.size(), 6u) << c.what;
        EXPECT_EQ(tables[0]["entries"][0]["score"], 1718) << c.what;
    }
    // A variable that was not set before is removed again rather than left as an empty string.
    if (home_before) setenv("HOME", kept_home.c_str(), 1); else unsetenv("HOME");
    if (data_before) setenv("XDG_DATA_HOME", kept_data.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

TEST(ReplayTool, BadInputGivesOneLineAndItsStatus) {
    TempFolder folder;
    // A constant seed, so each run tests the same bytes and a failure can be repeated.
    std::mt19937 noise(7);
    std::string random_bytes(5000, '\0');
    for (char& c : random_bytes) c = (char)(noise() & 0xFF);
    const std::string good = bytes_of(STORED / "arcade-hard.replay");
    const std::string header = good.substr(0, REPLAY_HEADER_BYTES);
    std::string variant7 = header;
    // The variant is the 32-bit number at byte 24 of the header, and 7 is not one the game has.
    put_le32((uint8_t*)&variant7[24], 7);
    folder.write_file("empty", "");
    folder.write_file("short51", header.substr(0, 51));
    folder.write_file("header-only", header);
    folder.write_file("random", random_bytes);
    folder.write_file("random-pairs", header + random_bytes);
    folder.write_file("variant7", variant7 + good.substr(REPLAY_HEADER_BYTES));
    folder.write_file("huge", header);
    // Growing a file with truncate fills it with zeros without writing them, and on most Linux
    // file systems they take no disk space.
    ASSERT_EQ(truncate((folder.path() + "/huge").c_str(), 200 * 1000 * 1000), 0);  // 200 MB, all zeros after the header
    fs::create_directory(folder.path() + "/folder");

    struct Case {
        const char* file;
        int info;    // exit status of info
        int verify;  // and of verify
        const char* says;
    };
    // Status 2 means the file cannot be used as a replay; 1 means it was played but not proved.
    // Info does not play the game, so it accepts a sound header with nothing useful behind it,
    // which verify then fails. What random pairs play to is left open, so that row's text is empty
    // and matches any output.
    const Case cases[] = {
        {"empty", 2, 2, "shorter than the 52-byte header"},
        {"short51", 2, 2, "shorter than the 52-byte header"},
        {"header-only", 0, 1, "INCOMPLETE"},
        {"random", 2, 2, "is not a replay of this game"},
        {"random-pairs", 0, 1, ""},
        {"variant7", 2, 2, "variant 7"},
        {"huge", 0, 1, "INCOMPLETE"},
        {"missing", 2, 2, "No such file or directory"},
        {"folder", 2, 2, "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder.path() + "/" + c.file;
        const ToolRun info = run_tool("info " + quoted(path));
        EXPECT_EQ(info.status, c.info) << info.err;
        const ToolRun verify = run_tool("verify " + quoted(path));
        EXPECT_EQ(verify.status, c.verify) << verify.err;
        // Refusals go to standard error, while the result of a game that was played goes to
        // standard output.
        const std::string& said = c.verify == 2 ? verify.err : verify.out;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        if (c.verify == 2) {
            // rfind with position 0 can match only at the very start, so this asks whether the
            // message begins with the prefix.
            EXPECT_EQ(verify.err.rfind("skerrow-replay: " + path + ": ", 0), 0u) << "naming the file: " << verify.err;
            EXPECT_EQ(std::count(verify.err.begin(), verify.err.end(), '\n'), 1) << "one line: " << verify.err;
        }
    }
    EXPECT_EQ(run_tool("info").status, 2) << "no file is bad usage";
    EXPECT_EQ(run_tool("frobnicate").status, 2);
    const ToolRun help = run_tool("verify --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--digest"), std::string::npos);
    const ToolRun version = run_tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("skerrow-replay "), std::string::npos);
}

// Whether a file is a replay at all is decided in one place, and every
// program says it in the same words: the game, the tool, the board.
TEST(ReplayTool, AFileThatIsNoReplayIsSaidToBeOneWayEverywhere) {
    TempFolder folder;
    const std::string good = bytes_of(STORED / "arcade-hard.replay");
    // The genuine file is variant 2, skill 1. Each copy spoils one of the two fields, so the
    // expected message shows the other one unchanged.
    std::string variant7 = good, skill5 = good;
    put_le32((uint8_t*)&variant7[24], 7);
    put_le32((uint8_t*)&skill5[28], 5);
    folder.write_file("empty", "");
    folder.write_file("short51", good.substr(0, 51));
    folder.write_file("variant7", variant7);
    folder.write_file("skill5", skill5);
    fs::create_directory(folder.path() + "/folder");
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "is not a replay: shorter than the 52-byte header"},
        {"short51", "is not a replay: shorter than the 52-byte header"},
        {"variant7", "is not a replay of this game: variant 7, skill 1"},
        {"skill5", "is not a replay of this game: variant 2, skill 5"},
        {"folder", "is a folder, not a replay file"},
        {"missing", "No such file or directory"},
    };
    std::unique_ptr<Store> store = open_sqlite_store(folder.path() + "/board.sqlite");
    int verifications = 0;
    // The verifier given to the board only counts its calls and returns an empty verdict, and the
    // clock stands at 0. The count must still be 0 at the end of the test.
    Board board(*store, [&](const std::string&) { return ++verifications, Verdict{}; }, [] { return (int64_t)0; });
    // verify_replay and start_replay run inside this process here, so the game is started without
    // a window first and shut down once after all the cases.
    ASSERT_EQ(headless_startup(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder.path() + "/" + c.file;
        ReplayHeader h;
        EXPECT_EQ(replay_file_problem(path.c_str(), h), c.reason);
        EXPECT_EQ(replay_file_playable(path.c_str()), 0);
        // start_replay takes no argument and plays whatever replay_path names, so the path is put
        // there first.
        snprintf(replay_path, sizeof replay_path, "%s", path.c_str());
        EXPECT_EQ(start_replay(), 0) << "the game does not start it";
        ReplayInfo info;
        std::string reason;
        EXPECT_EQ(read_replay_info(path.c_str(), info, reason), 0);
        EXPECT_EQ(reason, c.reason);
        const VerifyResult r = verify_replay(path.c_str());
        EXPECT_EQ(r.status, VERIFY_UNPLAYABLE);
        EXPECT_EQ(r.reason, c.reason);
        for (const char* command : {"info ", "verify "}) {
            const ToolRun t = run_tool(command + quoted(path));
            EXPECT_EQ(t.status, 2);
            // The whole of standard error is compared, so extra output or a second line would fail
            // as well.
            EXPECT_EQ(t.err, "skerrow-replay: " + path + ": " + c.reason + "\n");
        }
        // The folder and the missing file have no bytes to send, so they end here.
        if (!fs::is_regular_file(path)) continue;
        // The same bytes sent instead of named.
        const std::string bytes = bytes_of(path);
        const VerifyResult sent = verify_replay_bytes(bytes);
        EXPECT_EQ(sent.status, VERIFY_UNPLAYABLE);
        EXPECT_EQ(sent.reason, c.reason);
        const Reply up = board.upload(bytes);
        EXPECT_EQ(up.status, 400);
        // An upload has no path, so the words \"the upload\" take the place of the file's name
        // before the same reason.
        EXPECT_EQ(json::parse(up.body)["error"], std::string("the upload ") + c.reason);
    }
    headless_shutdown();
    EXPECT_EQ(verifications, 0) << "refused before any verifier is asked";
}

// A replay played from memory, as the board's sandboxed verifier plays it,
// is the same game frame for frame as the file played by name.
TEST(ReplayTool, AReplayInMemoryPlaysAsTheFileDoes) {
    ASSERT_EQ(headless_startup(), 0);
    for (const Stored& s : STORED_REPLAYS) {
        SCOPED_TRACE(s.file);
        const std::string path = stored(s.file);
        std::vector<uint64_t> by_name, in_memory;
        // The frame limit is passed explicitly only because the callback comes after it. The
        // callback gets one digest for each frame played, which lets the two runs be compared
        // throughout and not just at their ends.
        const VerifyResult named = verify_replay(path.c_str(), VERIFY_MAX_FRAMES,
                                                 [&](const FrameDigest& d) { by_name.push_back(digest_value(d)); });
        const VerifyResult sent = verify_replay_bytes(
            bytes_of(path), VERIFY_MAX_FRAMES, [&](const FrameDigest& d) { in_memory.push_back(digest_value(d)); });
        EXPECT_EQ(named.status, VERIFY_OK);
        EXPECT_EQ(sent.status, VERIFY_OK);
        EXPECT_EQ(sent.frames, named.frames);
        EXPECT_EQ(sent.chain, named.chain);
        // Compared inside EXPECT_TRUE so that a difference does not print thousands of numbers.
        EXPECT_TRUE(in_memory == by_name);
        EXPECT_EQ(sent.control_frames, named.control_frames);
        EXPECT_GT(named.control_frames, 0);
        EXPECT_LE(named.control_frames, named.frames) << "no control is read while the ship explodes";
        // A file cut inside its record stops where the bytes stop, in memory too.
        const std::string cut = bytes_of(path).substr(0, REPLAY_HEADER_BYTES + 401);
        // The cut leaves 401 bytes of record, which is 200 whole pairs and one odd byte, so the
        // bytes run out before the game is over.
        const VerifyResult short_sent = verify_replay_bytes(cut);
        EXPECT_EQ(short_sent.status, VERIFY_INCOMPLETE);
        // Counts the frames in the cut bytes without playing them. INT64_MAX sets no practical
        // limit, and the empty callback is there because only the total is wanted.
        const int64_t held =
            replay_each_run((const uint8_t*)cut.data(), cut.size(), INT64_MAX, [](uint8_t, int64_t) {});
        EXPECT_EQ(short_sent.control_frames, held) << "every frame the bytes hold, and no more";
    }
    headless_shutdown();
}

// The board keeps a game once: the player's own game in another file (the
// slot's copy under another name) is already there, which is no failure.
TEST(ReplayTool, UploadSaysWhenTheSameGameIsAlreadyOnTheBoard) {
    TempFolder folder;
    BoardProcess board(folder.path() + "/board.sqlite", {"--workers", "1"});
    ASSERT_TRUE(board.ready()) << board.log();
    const std::string genuine = bytes_of(STORED / "arcade-hard.replay");
    folder.write_file("genuine", genuine);
    // The same controls under another player name: the bytes differ but the game does not.
    folder.write_file("renamed", renamed(genuine, "OTHER"));
    // The player's key is made in a game folder of the test's, not the home's.
    const std::string server = " --server http://127.0.0.1:" + std::to_string(board.port()) + " --game-folder " +
                               quoted(folder.path() + "/game") + " ";
    const ToolRun first = run_tool("upload" + server + quoted(folder.path() + "/genuine"));
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find(": new, place 1 on Arcade Hard (entry 1)"), std::string::npos) << first.out;
    const ToolRun copy = run_tool("upload" + server + quoted(folder.path() + "/renamed"));
    // A duplicate is a success for the player, so the exit status is 0, and the answer names the
    // entry of the first upload, still number 1.
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_NE(copy.out.find(": already there as the same game in another file, place 1 on Arcade Hard (entry 1)"),
              std::string::npos)
        << copy.out;
    // The board must also shut down in order when told to, with exit status 0.
    EXPECT_EQ(board.stop(SIGTERM), 0);
}

TEST(ReplayTool, VerificationStopsAtItsFrameLimit) {
    ASSERT_EQ(headless_startup(), 0);
    // The genuine game needs 2109 frames, so a limit of 500 stops it midway. That is a result of
    // its own, neither a mismatch nor an incomplete record.
    const VerifyResult r = verify_replay(stored("classic-easy.replay").c_str(), 500);
    EXPECT_EQ(r.status, VERIFY_TOO_LONG);
    EXPECT_EQ(r.frames, 500);
    // Played in the same process straight after the one that was cut short, so any state left from
    // that game would show here.
    const VerifyResult whole = verify_replay(stored("classic-easy.replay").c_str());
    EXPECT_EQ(whole.status, VERIFY_OK) << "the limit left nothing behind";
    EXPECT_EQ(whole.frames, 2109);
    headless_shutdown();
}

// Any frame reached by seeking, forward or back, shows exactly the screen that
// playing straight to it shows.
TEST(ReplayTool, SeekingLandsOnTheScreenOfPlayingStraight) {
    TempFolder folder;
    // This test compares drawn pixels, so the folder given to the session needs the game's media.
    folder.link_media();
    ReplaySession session;
    std::string reason;
    ASSERT_TRUE(session.open(stored("arcade-hard.replay"), folder.path(), false, reason)) << reason;
    // The session ends where the game does, at the 2339 frames played and not the 2156 recorded.
    EXPECT_EQ(session.end(), 2339);
    // In rising order, because the straight run below only steps forward. They include both ends
    // of the game and the neighbours 399 and 400.
    const int64_t marks[] = {0, 1, 399, 400, 1234, 2000, 2339};
    std::vector<std::vector<uint16_t>> straight;
    // Copies the 320 by 240 screen out as 16-bit pixels. A copy is needed because the surface is
    // drawn over as the session moves on; the lock keeps its pixels readable during the loop.
    auto grab = [&] {
        SDL_Surface* s = session.screen();
        std::vector<uint16_t> pixels;
        SDL_LockSurface(s);
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++) pixels.push_back(get_pixel16(s, x, y));
        SDL_UnlockSurface(s);
        return pixels;
    };
    session.restart();
    // One straight run collects the reference screens, stepping frame by frame with no seek, so
    // straight[k] belongs to marks[k].
    for (int64_t m : marks) {
        while (session.frame() < m) ASSERT_TRUE(session.step());
        straight.push_back(grab());
    }
    EXPECT_FALSE(session.step()) << "nothing after the end";
    // Indexes into marks, chosen to jump both ways: 2339, back to 399, on to 1234, back to 0, on
    // to 2000, back to 1, on to 400. The last 3 comes twice, so the final seek goes to the frame
    // already shown.
    const int order[] = {6, 2, 4, 0, 5, 1, 3, 3};
    for (int k : order) {
        session.seek(marks[k]);
        ASSERT_EQ(session.frame(), marks[k]);
        EXPECT_TRUE(grab() == straight[k]) << "frame " << marks[k];
    }
    session.close();
}
