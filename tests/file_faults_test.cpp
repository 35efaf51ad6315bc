// The player's files under the faults a real machine meets: the game killed
// mid-game, mid-move of a table and mid-write of its settings, a full disk, a
// read-only folder, and FIFOs, folders and links among the player's files.
// After each, every file of the game folder is checked against what must
// have survived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/files.h"
#include "core/record.h"
#include "play/play.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "support/folder_snapshot.h"
#include "support/game_fixture.h"
#include "support/player_files.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

const char* const MEDIA_FOLDERS[] = {"font", "Images", "sounds", "bscript", "music"};
const fs::path STORED = fs::path(SKERROW_SOURCE_DIR) / "tests" / "fixtures" / "replays";
// The stored Classic Easy game: its score and lines.
const uint32_t STORED_SCORE = 1718;

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}

// A whole replay of the table's variant and skill, as the recorder writes one.
std::string entry(uint32_t score, const char* name, int32_t mode = MODE_CLASSIC, int32_t skill = SKILL_EASY) {
    std::string h(REPLAY_HEADER_BYTES, '\0');
    put32(h, 0, 1);
    put32(h, 4, score * 7 + 1);
    put32(h, 8, score);
    put32(h, 12, score / 10);
    memcpy(&h[16], name, strnlen(name, 8));
    put32(h, 24, (uint32_t)mode);
    put32(h, 28, (uint32_t)skill);
    put32(h, 36, 2621);
    put32(h, 44, 3276);
    return h + std::string("\x10\x01\x10\x00", 4) + std::string(996, '\0');
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void link_media(const fs::path& folder) {
    for (const char* name : MEDIA_FOLDERS) fs::create_directory_symlink(fs::path(SKERROW_MEDIA_DIR) / name, folder / name);
}

// Runs body in a child process and returns its wait status. The child never
// comes back to the test; one that hangs is ended by its alarm.
int in_child(const std::function<void()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

std::string status_text(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

// Ends the test binary if a test hangs: a FIFO opened for reading waits forever.
class Watchdog {
public:
    explicit Watchdog(int seconds) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                fprintf(stderr, "the game hung on the player's files\n");
                _exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// A whole Classic game in the running game: its only ship is lost at once.
void play_a_classic_game() {
    record.skill = SKILL_EASY;
    start_classic();
    run_frame();
    ship_lost();
    for (int i = 0; i < 5000 && game_state == STATE_SHIP_LOST; i++) run_frame();
}

bool whole_replay(const std::string& bytes) {
    return bytes.size() >= (size_t)REPLAY_HEADER_BYTES + REPLAY_BLOCK_BYTES &&
           (bytes.size() - REPLAY_HEADER_BYTES) % REPLAY_BLOCK_BYTES == 0;
}

}  // namespace

// kill -9 at any time of a game leaves the slot's old replay whole, and the
// next game in that slot records as if nothing had happened.
TEST(FileFaults, AKilledGameLeavesTheSlotsOldReplayWhole) {
    struct Case {
        const char* what;
        int frames;            // flight frames before the kill
        const char* kill_at;   // or a kill point the game passes
    };
    const Case cases[] = {
        {"as the game starts", 0, nullptr},
        {"before the first block is full", 300, nullptr},
        {"after several blocks were written", 2600, nullptr},
        {"at the game over, before the slot is replaced", -1, "replay-rename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        link_media(folder.path());
        write_bytes("Skerrow.cfg", settings_bytes(0, 40));
        write_bytes("replay0", bytes_of(STORED / "classic-easy.replay"));
        write_bytes("replay4", entry(5, "OTHER"));
        write_bytes("HiScore/cle01", entry(900000, "P1"));
        write_bytes("HiScore/are01", entry(700, "P2", MODE_ARCADE));
        const auto before = snapshot(folder.path());

        const int status = in_child([&] {
            if (c.kill_at) setenv("SKERROW_KILL_AT", c.kill_at, 1);
            if (start_game_here() != 0) _exit(2);
            HeldControls held{};
            platform_set_test_controls(&held);
            if (c.frames < 0) {
                play_a_classic_game();
                _exit(3);  // the kill point was never reached
            }
            start_arcade();
            record.lives = 100;  // still flying at the kill, whatever happens
            for (int f = 0; f < c.frames; f++) {
                held.keys[SDLK_LEFT] = f % 2;  // a new pair every frame: a block every 500 frames
                run_frame();
            }
            if (game_state != STATE_PLAYING && game_state != STATE_SHIP_LOST) _exit(4);
            raise(SIGKILL);
        });
        ASSERT_TRUE(killed(status)) << status_text(status);

        auto after = snapshot(folder.path());
        after.erase("replay0.tmp");  // the game cut short, left beside its slot
        EXPECT_EQ(after, before) << changes(before, after);

        // The next game in the slot takes its place whole.
        ASSERT_EQ(start_game_here(), 0);
        play_a_classic_game();
        ASSERT_TRUE(game_state == STATE_GAME_OVER || game_state == STATE_HIGH_SCORES) << game_state;
        EXPECT_EQ(stop_game(), 0);
        const std::string slot = folder.read_file("replay0");
        EXPECT_TRUE(whole_replay(slot)) << slot.size() << " bytes";
        EXPECT_NE(slot, before.at("replay0"));
        EXPECT_FALSE(fs::exists(fs::symlink_status("replay0.tmp")));
        EXPECT_EQ(folder.read_file("replay4"), before.at("replay4"));
    }
}

// kill -9 at every step of entering a score leaves every entry the table had
// (the one the new score pushes out aside) and no hole; the next start
// finishes the entry, so the table ends as an uninterrupted entry leaves it.
TEST(FileFaults, AKilledEntryLosesNoEntryAndIsFinishedAtTheNextStart) {
    const int64_t FREE = -1;
    struct Table {
        const char* what;
        int64_t stored[5];
        uint32_t score;
        std::vector<std::string> after;  // names by place
    };
    const Table tables[] = {
        {"a full table", {900, 800, 700, 600, 500}, 850, {"P1", "NEW", "P2", "P3", "P4"}},
        {"a table with a free place 4", {900, 800, 700, FREE, 500}, 950, {"NEW", "P1", "P2", "P3", "P5"}},
    };
    const char* const kill_points[] = {"score-copied", "score-move:1", "score-move:2", "score-move:3"};
    for (const Table& t : tables) {
        for (const char* kill_at : kill_points) {
            SCOPED_TRACE(std::string(t.what) + ", killed at " + kill_at);
            TempFolder folder;
            link_media(folder.path());
            std::map<std::string, std::string> by_name;  // name -> bytes
            for (int p = 1; p <= 5; p++) {
                if (t.stored[p - 1] == FREE) continue;
                const std::string name = "P" + std::to_string(p);
                by_name[name] = entry((uint32_t)t.stored[p - 1], name.c_str());
                write_bytes("HiScore/cle0" + std::to_string(p), by_name[name]);
            }
            const std::string game = entry(t.score, "NEW");
            by_name["NEW"] = game;
            write_bytes("replay2", game);
            write_bytes("HiScore/are01", entry(1, "OTHER", MODE_ARCADE));

            const int status = in_child([&] {
                setenv("SKERROW_KILL_AT", kill_at, 1);
                record_set_defaults();
                record.mode = MODE_CLASSIC;
                record.skill = SKILL_EASY;
                record.score = (int32_t)t.score;
                record.lines_climbed = (int32_t)(t.score / 10);
                strcpy(record.player_name, "NEW");
                record.record_slot = 2;
                strcpy(replay_finished_path, "replay2");
                enter_high_score();
                _exit(3);  // the kill point was never reached
            });
            ASSERT_TRUE(killed(status)) << status_text(status);

            // Every place that held an entry still holds a whole one of the old
            // entries, and every old entry the new score leaves is still there.
            std::map<std::string, int> held;
            for (int p = 1; p <= 5; p++) {
                const std::string path = "HiScore/cle0" + std::to_string(p);
                if (t.stored[p - 1] == FREE && !fs::exists(path)) continue;
                const std::string bytes = folder.read_file(path.c_str());
                bool known = false;
                for (const auto& [name, b] : by_name) {
                    if (b == bytes) {
                        held[name]++;
                        known = true;
                    }
                }
                EXPECT_TRUE(known) << path << " holds no whole entry";
            }
            for (const std::string& name : t.after) {
                if (name != "NEW") {
                    EXPECT_GE(held[name], 1) << name << " was lost";
                }
            }
            EXPECT_EQ(folder.read_file("HiScore/are01"), entry(1, "OTHER", MODE_ARCADE));

            // The next start finishes the entry.
            ASSERT_EQ(start_game_here(), 0);
            EXPECT_EQ(stop_game(), 0);
            for (int p = 1; p <= 5; p++) {
                const std::string path = "HiScore/cle0" + std::to_string(p);
                EXPECT_EQ(folder.read_file(path.c_str()), by_name[t.after[p - 1]]) << path;
            }
            EXPECT_FALSE(fs::exists(SCORE_TEMP_PATH));
            EXPECT_FALSE(fs::exists(SCORE_MOVE_PATH));
        }
    }
}

// kill -9 while the settings are written leaves the old ones, whole; the next
// run reads them and saves over the leftover.
TEST(FileFaults, AKilledSettingsWriteKeepsTheOldSettings) {
    TempFolder folder;
    link_media(folder.path());
    const std::string old = settings_bytes(3, 40);
    write_bytes("Skerrow.cfg", old);

    const int status = in_child([] {
        setenv("SKERROW_KILL_AT", "atomic-write", 1);
        if (start_game_here() != 0) _exit(2);
        record.sfx_volume = 99;
        stop_game();
        _exit(3);
    });
    ASSERT_TRUE(killed(status)) << status_text(status);
    EXPECT_EQ(folder.read_file("Skerrow.cfg"), old);

    ASSERT_EQ(start_game_here(), 0);
    EXPECT_EQ(record.sfx_volume, 40);
    EXPECT_EQ(record.record_slot, 3);
    record.sfx_volume = 12;
    EXPECT_EQ(stop_game(), 0);
    EXPECT_EQ(folder.read_file("Skerrow.cfg").size(), 100u);
    EXPECT_FALSE(fs::exists(fs::symlink_status("Skerrow.cfg.tmp")));
    ASSERT_EQ(start_game_here(), 0);
    EXPECT_EQ(record.sfx_volume, 12);
    stop_game();
}

// A full disk and a read-only folder: a whole game and the exit write nothing,
// not even an empty file, and each failure is said on stderr (and the screen).
TEST(FileFaults, AFullOrReadOnlyDiskChangesNoFileAndSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Case {
        const char* what;
        bool read_only;
        const char* reason;
    };
    const Case cases[] = {{"a full disk", false, "disk full"}, {"a read-only folder", true, "read-only"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path game_folder = fs::path(folder.path()) / "game";
        SmallDisk disk(game_folder);
        if (!disk.mounted()) GTEST_SKIP() << "this machine lets root mount no tmpfs: " << disk.why();
        link_media(game_folder);
        // Record Game is set to slot 5, which holds nothing yet; the Classic Easy table is empty.
        write_bytes(game_folder / "Skerrow.cfg", settings_bytes(5, 40));
        write_bytes(game_folder / "replay0", bytes_of(STORED / "classic-easy.replay"));
        write_bytes(game_folder / "HiScore/are01", entry(700, "P1", MODE_ARCADE));
        if (c.read_only)
            ASSERT_TRUE(disk.make_read_only()) << strerror(errno);
        else
            disk.fill();
        const auto before = snapshot(game_folder);
        ASSERT_EQ(chdir(game_folder.c_str()), 0);

        StderrCapture err;
        ASSERT_EQ(start_game_here(), 0);
        const Uint32 start = SDL_GetTicks();
        play_a_classic_game();
        EXPECT_GE(SDL_GetTicks() - start, 1990u) << "the line stays on the screen for two seconds";
        EXPECT_EQ(game_state, STATE_GAME_OVER) << "no high score page for a game that could not be entered";
        EXPECT_EQ(stop_game(), EXIT_SETTINGS_NOT_SAVED);
        const std::string said = err.text();
        ASSERT_EQ(chdir(folder.path().c_str()), 0);

        const auto after = snapshot(game_folder);
        EXPECT_EQ(after, before) << changes(before, after);
        EXPECT_NE(said.find(std::string("Could not save the replay: ") + c.reason), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("Could not save settings: ") + c.reason), std::string::npos) << said;
    }
}

// The game program itself: settings it cannot save at its end give an exit
// status that says so, and a line on stderr.
TEST(FileFaults, TheProgramExitsWithAnErrorWhenItsSettingsCannotBeSaved) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
    TempFolder folder;
    const fs::path game_folder = fs::path(folder.path()) / "game";
    SmallDisk disk(game_folder);
    if (!disk.mounted()) GTEST_SKIP() << "this machine lets root mount no tmpfs: " << disk.why();
    link_media(game_folder);
    write_bytes(game_folder / "Skerrow.cfg", settings_bytes(0, 40));
    ASSERT_TRUE(disk.make_read_only());
    const auto before = snapshot(game_folder);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string err_path = folder.path() + "/stderr";
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(game_folder.c_str()) != 0) _exit(126);
        dup2(out[1], 1);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const std::string program = std::string(SKERROW_BIN_DIR) + "/skerrow-windowed";
        execl(program.c_str(), program.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    // Once it says it has started, it is asked to quit as a window manager would.
    std::string said;
    char buffer[256];
    ssize_t got;
    while (said.find("Serial Cable") == std::string::npos && (got = read(out[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, (size_t)got);
    usleep(300000);
    kill(pid, SIGTERM);
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status_text(status);
    EXPECT_EQ(WEXITSTATUS(status), EXIT_SETTINGS_NOT_SAVED);
    EXPECT_NE(bytes_of(err_path).find("Could not save settings: read-only"), std::string::npos)
        << bytes_of(err_path);
    EXPECT_EQ(snapshot(game_folder), before);
}

// FIFOs, folders and links among the player's files: nothing hangs, nothing
// but a regular file of the game folder is read, a link placed where the game
// writes a temporary is never written through, and what is passed over is
// said once on stderr.
TEST(FileFaults, FifosFoldersAndLinksArePassedOverAndNeverWrittenThrough) {
    Watchdog watchdog(60);
    TempFolder folder;
    link_media(folder.path());
    TempFolder outside_folder;  // the working folder moves there; back below
    write_bytes("victim", "not the game's");
    write_bytes("classic-easy.replay", bytes_of(STORED / "classic-easy.replay"));
    const std::string outside = outside_folder.path();
    ASSERT_EQ(chdir(folder.path().c_str()), 0);

    write_bytes("HiScore/cle01", entry(900000, "P1"));
    ASSERT_EQ(mkfifo("HiScore/cle02", 0644), 0);
    fs::create_directory("HiScore/cle03");
    fs::create_symlink(outside + "/classic-easy.replay", "HiScore/cle04");
    fs::create_symlink("/etc/passwd", "HiScore/cle05");
    ASSERT_EQ(mkfifo("replay1", 0644), 0);
    fs::create_directory("replay2");
    fs::create_symlink(outside + "/classic-easy.replay", "replay3");
    write_bytes("HiScore/are01", entry(700, "P2", MODE_ARCADE));
    // A link within the game folder is followed, but never shows a game twice.
    fs::create_symlink("../HiScore/are01", "HiScore/are02");
    write_bytes("arcade-game", entry(600, "P3", MODE_ARCADE));
    fs::create_symlink("../arcade-game", "HiScore/are03");
    // Links where the game builds its temporaries.
    for (const char* temp : {"Skerrow.cfg.tmp", "replay0.tmp", "HiScore/entry.tmp", "HiScore/move.tmp"})
        fs::create_symlink(outside + "/victim", temp);
    folder.copy_media_folder("bscript");
    ASSERT_EQ(mkfifo("bscript/fifo.lev", 0644), 0);
    const auto before = snapshot(folder.path());

    StderrCapture err;
    ASSERT_EQ(start_game_here(), 0);
    TestControls controls;
    const auto confirm = [&] {
        controls.key(SDLK_x);
        run_frame();
        controls.key(SDLK_x, false);
        run_frame();
    };
    // The Classic Easy table shows its one entry; the rest are empty places.
    score_page = 0;
    load_score_table();
    EXPECT_EQ(score_table.rows[0].score, 900000u);
    for (int row = 1; row < 5; row++) EXPECT_STREQ(score_table.rows[row].name, "EMPTY") << "row " << row;
    score_page = 2;
    load_score_table();
    EXPECT_STREQ(score_table.rows[0].name, "P2");
    EXPECT_STREQ(score_table.rows[1].name, "EMPTY") << "a link to a game the table shows is no second entry";
    EXPECT_STREQ(score_table.rows[2].name, "P3") << "a link within the game folder is an entry";

    // Choosing any of the passed-over places or slots plays nothing.
    for (int row = 1; row < 5; row++) {
        game_state = menu_page = STATE_HIGH_SCORES;
        score_page = 0;
        menu_cursor = row;
        input_latch = 0;
        confirm();
        EXPECT_EQ(game_state, STATE_HIGH_SCORES) << "place " << row + 1;
    }
    for (int slot : {1, 2, 3}) {
        game_state = menu_page = STATE_MAIN_MENU;
        menu_cursor = 4;
        replay_slot = slot;
        input_latch = 0;
        confirm();
        EXPECT_EQ(game_state, STATE_MAIN_MENU) << "slot " << slot;
    }

    // A game, its entry into the table (through the FIFO's place, the first
    // free one) and the settings: every temporary's link is replaced, never followed.
    record.record_slot = 0;
    play_a_classic_game();
    EXPECT_EQ(game_state, STATE_HIGH_SCORES);
    EXPECT_EQ(new_entry_row, 1);
    EXPECT_EQ(stop_game(), 0);
    const std::string said = err.text();

    EXPECT_EQ(outside_folder.read_file("victim"), "not the game's");
    const auto after = snapshot(folder.path());
    for (const auto& [path, bytes] : after) {
        if (path == "Skerrow.cfg" || path == "replay0" || path == "HiScore/cle02") continue;
        auto old = before.find(path);
        if (old == before.end()) {
            ADD_FAILURE() << "new file " << path;
        } else {
            EXPECT_EQ(bytes, old->second) << path;
        }
    }
    // The temporaries written were made afresh in the links' places and renamed;
    // move.tmp was not needed and its link stays as it was.
    for (const char* temp : {"Skerrow.cfg.tmp", "replay0.tmp", "HiScore/entry.tmp"})
        EXPECT_FALSE(after.count(temp)) << temp << " is left";
    EXPECT_EQ(folder.read_file("HiScore/cle02"), folder.read_file("replay0")) << "the new entry fills the FIFO's place";
    EXPECT_TRUE(whole_replay(folder.read_file("replay0")));

    for (const char* passed : {"HiScore/cle02: is not a regular file", "HiScore/cle03: is a folder",
                               "HiScore/cle04: leads out of the game folder",
                               "HiScore/cle05: leads out of the game folder", "replay1: is not a regular file",
                               "replay2: is a folder", "replay3: leads out of the game folder"}) {
        const size_t at = said.find(passed);
        EXPECT_NE(at, std::string::npos) << passed << "\n" << said;
        EXPECT_EQ(said.find(passed, at + 1), std::string::npos) << "said once: " << passed;
    }
}

// skerrow-replay on the same kinds of files: scores, verify and info finish,
// each passed-over file named with its reason, nothing read through a link
// leading out of the game folder, and another table's replay is no entry.
TEST(FileFaults, TheReplayToolPassesOverWhatIsNoRegularFile) {
    TempFolder folder;
    TempFolder outside;
    write_bytes("classic-easy.replay", bytes_of(STORED / "classic-easy.replay"));
    const fs::path game = fs::path(folder.path());
    write_bytes(game / "HiScore/cle01", bytes_of(STORED / "classic-easy.replay"));
    ASSERT_EQ(mkfifo((game / "HiScore/cle02").c_str(), 0644), 0);
    fs::create_directory(game / "HiScore/cle03");
    fs::create_symlink(outside.path() + "/classic-easy.replay", game / "HiScore/cle04");
    write_bytes(game / "HiScore/are01", bytes_of(STORED / "classic-easy.replay"));
    const auto before = snapshot(game);

    const auto run = [&](const std::string& args, std::string& out, std::string& err) {
        const std::string o = outside.path() + "/out", e = outside.path() + "/err";
        const std::string cmd = "timeout 60 " + std::string(SKERROW_BIN_DIR) + "/skerrow-replay " + args + " >" + o +
                                " 2>" + e;
        const int status = system(cmd.c_str());
        out = bytes_of(o);
        err = bytes_of(e);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out, err;
    ASSERT_EQ(run("scores --json " + game.string(), out, err), 0) << err;
    std::vector<nlohmann::json> tables;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) tables.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(tables.size(), 6u) << out;
    const auto& cle = tables[0]["entries"];
    EXPECT_EQ(cle[0]["score"], STORED_SCORE);
    EXPECT_EQ(cle[1]["problem"], "is not a regular file");
    EXPECT_NE(cle[2]["problem"].get<std::string>().find("folder"), std::string::npos) << cle[2];
    EXPECT_EQ(cle[3]["problem"], "leads out of the game folder");
    EXPECT_EQ(tables[2]["entries"][0]["problem"], "a replay of another table");

    for (const char* command : {"verify", "info"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(run(std::string(command) + " " + (game / "HiScore/cle02").string(), out, err), 2);
        EXPECT_NE(err.find("is not a regular file"), std::string::npos) << err;
    }
    EXPECT_EQ(snapshot(game), before);
}
