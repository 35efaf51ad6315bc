// One player, one game folder: a second copy of the game, the launchers and
// the replay tool leave a folder a game plays in alone; replays leave the
// player's settings as they were and close what they open; and the smaller
// faults a careful player met, each as the player met it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "app/verify.h"
#include "core/folder_lock.h"
#include "core/record.h"
#include "core/video.h"
#include "play/play.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "session.h"
#include "support/board_support.h"
#include "support/folder_snapshot.h"
#include "support/game_fixture.h"
#include "support/program_run.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

const std::string GAME = std::string(SKERROW_BIN_DIR) + "/skerrow-windowed";
const std::string TOOL = std::string(SKERROW_BIN_DIR) + "/skerrow-replay";
const std::string BOARD = std::string(SKERROW_BIN_DIR) + "/skerrow-board";
const std::string LAUNCHER = std::string(SKERROW_BIN_DIR) + "/launcher/skerrow-windowed";
const fs::path STORED = fs::path(SKERROW_SOURCE_DIR) / "tests" / "fixtures" / "replays";
const std::vector<std::pair<std::string, std::string>> DUMMY = {{"SDL_VIDEODRIVER", "dummy"},
                                                                {"SDL_AUDIODRIVER", "dummy"}};

void write_bytes(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string settings_image(const GameRecord& r) {
    uint8_t image[RECORD_BYTES];
    record_encode(r, image);
    return std::string((const char*)image, RECORD_BYTES);
}

GameRecord saved_settings(const fs::path& folder) {
    GameRecord r{};
    const std::string bytes = bytes_of(folder / "Skerrow.cfg");
    if (bytes.size() == (size_t)RECORD_BYTES) record_decode((const uint8_t*)bytes.data(), r);
    return r;
}

// The launchers run from the build, with a home of their own: the game
// folder is home/skerrow.
ProgramOptions as_installed(const std::string& home) {
    ProgramOptions o{home, DUMMY};
    o.env.push_back({"XDG_DATA_HOME", home});
    o.env.push_back({"SKERROW_MEDIA_DIR", SKERROW_MEDIA_DIR});
    o.env.push_back({"SKERROW_GAME_PROGRAM", GAME});
    o.env.push_back({"SKERROW_NO_SDL12_COMPAT", "1"});
    return o;
}

// The process id the folder's lock file names.
int lock_holder(const fs::path& folder) { return atoi(bytes_of(folder / GAME_FOLDER_LOCK_FILE).c_str()); }

// The game has started (its start-up's last line is out) and holds the folder.
bool playing_in(Program& game, const fs::path& folder) {
    return game.out().find("Serial Cable") != std::string::npos && lock_holder(folder) == game.pid() &&
           fs::exists(folder / "HiScore");
}

std::string exit_text(int status) {
    if (status == -1) return "still running";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

bool exited_with(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A stored game with its header changed: the replay plays another game, which
// is all a test of what a replay leaves behind needs.
std::string retuned(const char* file, Fixed16 ship_gravity_y) {
    std::string bytes = bytes_of(STORED / file);
    put_le32((uint8_t*)&bytes[44], (uint32_t)ship_gravity_y);
    return bytes;
}

// Runs body in a child process and returns its exit code (or 128 + signal).
int in_child(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(120);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int open_descriptors() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

}  // namespace

// Two copies on one folder, as a double click on the menu entry makes them:
// the second says so on stderr (and on its screen) and quits before it reads
// or writes anything; the first plays on and saves its own settings.
TEST(OneWriter, ASecondCopySaysSoAndQuitsWritingNothing) {
    TempFolder folder;
    folder.link_media();
    GameRecord mine = default_record();
    mine.music_volume = 20;
    write_bytes("Skerrow.cfg", settings_image(mine));

    Program first({GAME}, {folder.path(), DUMMY});
    ASSERT_TRUE(eventually([&] { return playing_in(first, folder.path()); }, 30)) << first.err();
    const auto before = snapshot(folder.path());

    Program second({GAME}, {folder.path(), DUMMY});
    const int status = second.wait(30);
    EXPECT_TRUE(exited_with(status, EXIT_FOLDER_IN_USE)) << exit_text(status);
    const std::string said = second.err();
    EXPECT_NE(said.find(folder.path() + ": Skerrow is already running in this game folder (process " +
                        std::to_string(first.pid()) + "); this copy quits and writes nothing\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    const auto after = snapshot(folder.path());
    EXPECT_EQ(after, before) << changes(before, after);
    EXPECT_EQ(lock_holder(folder.path()), first.pid());

    // Asked to quit as a window manager asks, the first saves its own settings.
    ASSERT_TRUE(first.running());
    first.signal(SIGTERM);
    EXPECT_TRUE(exited_with(first.wait(30), 0));
    EXPECT_EQ(saved_settings(folder.path()).music_volume, 20);
}

// kill -9, a crash or a power cut: the kernel lets the lock go with the
// process, and the next copy plays.
TEST(OneWriter, AKilledGameLetsTheFolderGo) {
    TempFolder folder;
    folder.link_media();
    Program killed({GAME}, {folder.path(), DUMMY});
    ASSERT_TRUE(eventually([&] { return playing_in(killed, folder.path()); }, 30));
    killed.signal(SIGKILL);
    ASSERT_FALSE(exited_with(killed.wait(10), 0));

    Program next({GAME}, {folder.path(), DUMMY});
    EXPECT_TRUE(eventually([&] { return playing_in(next, folder.path()); }, 30)) << next.err();
    EXPECT_TRUE(next.running()) << next.err();
    next.signal(SIGTERM);
    EXPECT_TRUE(exited_with(next.wait(30), 0)) << next.err();
}

// The faults as the player met them: a second copy started while a game was
// being played lost that game, its entry and its replay. Here the game is
// played in this process while a real second copy tries the folder.
TEST(OneWriter, AGameInPlayKeepsItsReplayAndEntryWhileASecondCopyTries) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    record.record_slot = 0;
    record.skill = SKILL_EASY;
    start_classic();
    for (int f = 0; f < 120; f++) {
        game.controls.clear();
        game.controls.key(SDLK_x, f % 20 < 6);
        run_frame();
    }
    ASSERT_EQ(game_state, STATE_PLAYING) << "the ship still flies";
    game.controls.clear();

    Program second({GAME}, {game.folder.path(), DUMMY});
    const int status = second.wait(30);
    EXPECT_TRUE(exited_with(status, EXIT_FOLDER_IN_USE)) << exit_text(status) << second.err();
    EXPECT_NE(second.err().find("(process " + std::to_string(getpid()) + ")"), std::string::npos) << second.err();

    ship_lost();
    for (int i = 0; i < 5000 && game_state == STATE_SHIP_LOST; i++) run_frame();
    ASSERT_EQ(game_state, STATE_HIGH_SCORES);
    const std::string replay = game.folder.read_file("replay0");
    EXPECT_EQ(game.folder.read_file("HiScore/cle01"), replay);
    ReplayHeader h;
    ASSERT_EQ(replay_header_problem((const uint8_t*)replay.data(), replay.size(), h), "");
    EXPECT_EQ(h.final_score, (uint32_t)record.score);
    EXPECT_EQ((replay.size() - REPLAY_HEADER_BYTES) % REPLAY_BLOCK_BYTES, 0u);
    EXPECT_FALSE(fs::exists("replay0.tmp"));
    EXPECT_EQ(stop_game(), 0);
}

// The launcher takes the lock before it makes its links and hands it to the
// game it starts; a second launcher finds the game there and makes no link
// in its folder while it plays.
TEST(OneWriter, TheLauncherHandsItsLockToTheGameAndLeavesARunningGameAlone) {
    TempFolder home;
    const fs::path folder = fs::path(home.path()) / "skerrow";
    const ProgramOptions o = as_installed(home.path());

    Program first({LAUNCHER}, o);
    // exec keeps the process id: the launcher's lock is the game's.
    ASSERT_TRUE(eventually([&] { return playing_in(first, folder); }, 30)) << first.err();
    // A media link gone while the game plays: a second launcher must not make it.
    fs::remove(folder / "Images" / "BottomBar.bmp");
    const auto before = snapshot(folder);
    const ProgramResult second = run_and_wait({LAUNCHER}, o, 30);
    EXPECT_EQ(second.code, EXIT_FOLDER_IN_USE) << second.err;
    EXPECT_NE(second.err.find("already running in this game folder (process " + std::to_string(first.pid())),
              std::string::npos)
        << second.err;
    const auto after = snapshot(folder);
    EXPECT_EQ(after, before) << changes(before, after);

    first.signal(SIGTERM);
    EXPECT_TRUE(exited_with(first.wait(30), 0)) << first.err();
    // With the folder free, the next start puts the link back.
    Program third({LAUNCHER}, o);
    EXPECT_TRUE(eventually([&] { return playing_in(third, folder); }, 30)) << third.err();
    EXPECT_TRUE(fs::is_symlink(folder / "Images" / "BottomBar.bmp"));
    third.signal(SIGTERM);
    EXPECT_TRUE(exited_with(third.wait(30), 0)) << third.err();
}

// The replay tool in the player's own folder while the game plays there:
// it reads the replays as always and writes nothing into the folder.
TEST(OneWriter, TheReplayToolWritesNothingIntoAFolderAGameHolds) {
    TempFolder home;
    const fs::path folder = fs::path(home.path()) / "skerrow";
    const ProgramOptions o = as_installed(home.path());
    Program game({LAUNCHER}, o);
    ASSERT_TRUE(eventually([&] { return playing_in(game, folder); }, 30)) << game.err();
    write_bytes(folder / "replay3", bytes_of(STORED / "classic-easy.replay"));
    fs::remove(folder / "Images" / "BottomBar.bmp");
    const auto before = snapshot(folder);

    const std::string png = home.path() + "/frame.png";
    const ProgramResult r = run_and_wait({TOOL, "export", (folder / "replay3").string(), "--at", "2", "-o", png}, o);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(png));
    const auto after = snapshot(folder);
    EXPECT_EQ(after, before) << changes(before, after);
    game.signal(SIGTERM);
    EXPECT_TRUE(exited_with(game.wait(30), 0));
}

// A replay plays with its own variant, skill and gravity; however it ends,
// the player's own are back, and the next live game is played and recorded
// with them.
TEST(ReplaySettings, AReplayLeavesThePlayersSettingsHoweverItEnds) {
    const Fixed16 REPLAY_GRAVITY = 5000;
    struct Case {
        const char* how;
        std::function<void(TestControls&)> end;
    } cases[] = {
        {"played to its end", [](TestControls& c) { to_main_menu(c); }},
        {"left with the pause control",
         [](TestControls& c) {
             for (int i = 0; i < 100; i++) run_frame();
             tap(c, SDLK_SPACE);
             to_main_menu(c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        GameFixture game;
        ASSERT_EQ(game.started(), 0);
        game.folder.write_file("replay3", retuned("arcade-hard.replay", REPLAY_GRAVITY));
        to_main_menu(game.controls);
        record.skill = SKILL_EASY;
        const GameRecord before = record;

        ASSERT_EQ(start_menu_replay("replay3"), 1);
        run_frame();
        EXPECT_EQ(record.ship_gravity_y, REPLAY_GRAVITY);
        EXPECT_EQ(record.skill, SKILL_HARD);
        c.end(game.controls);
        EXPECT_EQ(record.play_mode, PLAY_LIVE);
        EXPECT_EQ(record.skill, before.skill);
        EXPECT_EQ(record.mode, before.mode);
        EXPECT_EQ(record.ship_gravity_y, before.ship_gravity_y);
        EXPECT_TRUE(record_default_tuning());

        // The next live game: its replay's header carries the player's settings.
        record.record_slot = 0;
        start_classic();
        for (int i = 0; i < 10; i++) run_frame();
        ship_lost();
        for (int i = 0; i < 5000 && game_state == STATE_SHIP_LOST; i++) run_frame();
        const std::string recorded = game.folder.read_file("replay0");
        ReplayHeader h;
        ASSERT_EQ(replay_header_problem((const uint8_t*)recorded.data(), recorded.size(), h), "");
        EXPECT_EQ(h.skill, SKILL_EASY);
        EXPECT_EQ(h.ship_gravity_y, DEFAULT_SHIP_GRAVITY_Y);
        stop_game();
        const GameRecord saved = saved_settings(game.folder.path());
        EXPECT_EQ(saved.ship_gravity_y, DEFAULT_SHIP_GRAVITY_Y);
        EXPECT_EQ(saved.skill, SKILL_EASY);
    }
}

// The window closed while the attract show plays a replay: the settings file
// holds the player's skill, variant and gravity, not the replay's.
TEST(ReplaySettings, ClosingTheWindowDuringTheAttractShowSavesThePlayersSettings) {
    TempFolder folder;
    folder.link_media();
    GameRecord mine = default_record();
    mine.skill = SKILL_EASY;
    mine.mode = MODE_CLASSIC;
    mine.sfx_volume = 33;
    write_bytes("Skerrow.cfg", settings_image(mine));
    // Whichever slot the show picks holds an Arcade Hard game of another gravity.
    for (int slot = 0; slot < 10; slot++)
        write_bytes("replay" + std::to_string(slot), retuned("arcade-hard.replay", 5000));
    ASSERT_EQ(start_game_here(), 0);
    {
        TestControls controls;
        to_main_menu(controls);
        for (int i = 0; i < IDLE_FRAMES + 10 && record.play_mode != PLAY_REPLAY; i++) run_frame();
        ASSERT_EQ(record.play_mode, PLAY_REPLAY) << "the attract show started no replay";
        for (int i = 0; i < 40; i++) run_frame();
        ASSERT_EQ(record.play_mode, PLAY_REPLAY);
    }
    // What the window's close button leads to.
    EXPECT_EQ(stop_game(), 0);
    const GameRecord saved = saved_settings(folder.path());
    EXPECT_EQ(saved.skill, SKILL_EASY);
    EXPECT_EQ(saved.mode, MODE_CLASSIC);
    EXPECT_EQ(saved.play_mode, PLAY_LIVE);
    EXPECT_EQ(saved.ship_gravity_y, DEFAULT_SHIP_GRAVITY_Y);
    EXPECT_EQ(saved.sfx_volume, 33);
}

// A gravity edited into the settings is the player's to keep, but is said on
// the start menu before a game, and Left there gives the standard game back.
TEST(ReplaySettings, TheStartMenuSaysAnEditedGravityAndLeftRestoresTheStandard) {
    TempFolder folder;
    folder.link_media();
    GameRecord mine = default_record();
    mine.ship_gravity_y = 5000;
    write_bytes("Skerrow.cfg", settings_image(mine));
    ASSERT_EQ(start_game_here(), 0);
    TestControls controls;
    to_main_menu(controls);
    tap(controls, SDLK_x);
    ASSERT_EQ(game_state, STATE_START_MENU);
    // The page's text on a white screen: the note's two lines are below the description.
    const auto note_pixels = [] {
        SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 255, 255, 255));
        draw_menu_page();
        const uint16_t white = (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255);
        int lit = 0;
        for (int y = 174; y < 202; y++)
            for (int x = 100; x < 320; x++) lit += get_pixel16(screen, x, y) != white;
        return lit;
    };
    EXPECT_GT(note_pixels(), 100) << "an edited gravity is said on the start menu";
    EXPECT_EQ(record.ship_gravity_y, 5000);
    tap(controls, SDLK_LEFT);
    EXPECT_TRUE(record_default_tuning());
    EXPECT_EQ(note_pixels(), 0) << "the standard game needs no note";
    EXPECT_EQ(game_state, STATE_START_MENU);
    stop_game();
    EXPECT_EQ(saved_settings(folder.path()).ship_gravity_y, DEFAULT_SHIP_GRAVITY_Y);
}

// Every replay played closes what it opened: hundreds of them from the menu
// under a limit of 48 descriptors, and then a game is still saved.
TEST(Descriptors, HundredsOfReplaysInTheGameUnderASmallLimit) {
    TempFolder folder;
    folder.link_media();
    write_bytes("replay3", bytes_of(STORED / "classic-easy.replay"));
    const int code = in_child([] {
        const rlimit limit = {48, 48};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        if (start_game_here() != 0) return 11;
        TestControls controls;
        to_main_menu(controls);
        int after_first = 0;
        for (int n = 0; n < 300; n++) {
            if (start_menu_replay("replay3") != 1) return 12;
            for (int i = 0; i < 20; i++) run_frame();
            tap(controls, SDLK_SPACE);
            to_main_menu(controls);
            if (n == 0) after_first = open_descriptors();
        }
        if (open_descriptors() != after_first) return 13;
        record.record_slot = 0;
        start_classic();
        run_frame();
        ship_lost();
        for (int i = 0; i < 5000 && game_state == STATE_SHIP_LOST; i++) run_frame();
        if (game_state != STATE_HIGH_SCORES) return 14;
        return stop_game() == 0 ? 0 : 15;
    });
    EXPECT_EQ(code, 0) << "10 limit, 11 start, 12 replay refused, 13 descriptors grew, 14 no entry, 15 not saved";
}

// skerrow-replay verify of many files under a limit lower than their number.
TEST(Descriptors, VerifyOfManyFilesUnderASmallLimit) {
    TempFolder folder;
    std::vector<std::string> args = {TOOL, "verify"};
    const std::string game = bytes_of(STORED / "classic-easy.replay");
    for (int i = 0; i < 120; i++) {
        const std::string path = folder.path() + "/game" + std::to_string(i);
        write_bytes(path, game);
        args.push_back(path);
    }
    ProgramOptions o;
    o.open_files = 32;
    const ProgramResult r = run_and_wait(args, o, 300);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    size_t ok = 0;
    for (size_t at = r.out.find(": ok"); at != std::string::npos; at = r.out.find(": ok", at + 1)) ok++;
    EXPECT_EQ(ok, 120u) << r.out;
}

// The board's verifier, a process that verifies upload after upload, holds
// after hundreds the descriptors and memory it held after its first ones.
TEST(Descriptors, TheBoardsVerifierHoldsWhatItHeldAfterItsFirst) {
    const std::string game = bytes_of(STORED / "arcade-hard.replay");
    int to_worker[2], from_worker[2];
    ASSERT_EQ(pipe(to_worker), 0);
    ASSERT_EQ(pipe(from_worker), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(to_worker[0], 0);
        dup2(from_worker[1], 3);
        for (int fd = 4; fd < 1024; fd++) close(fd);
        execl(BOARD.c_str(), BOARD.c_str(), "--verify-worker", (char*)nullptr);
        _exit(127);
    }
    close(to_worker[0]);
    close(from_worker[1]);
    FILE* answers = fdopen(from_worker[0], "r");
    const auto verify_once = [&] {
        uint8_t length[4];
        put_le32(length, (uint32_t)game.size());
        if (write(to_worker[1], length, 4) != 4 || write(to_worker[1], game.data(), game.size()) != (ssize_t)game.size())
            return std::string();
        char line[128] = "";
        return std::string(fgets(line, sizeof line, answers) ? line : "");
    };
    const auto worker_descriptors = [&] { return open_files(pid); };
    // Its memory in use: the pages it touched, in kB.
    const auto worker_memory = [&] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
        return -1L;
    };
    const std::string first = verify_once();
    ASSERT_EQ(first.rfind("0 ", 0), 0u) << "the stored game verifies: " << first;
    for (int i = 0; i < 20; i++) ASSERT_EQ(verify_once(), first) << "upload " << i;
    const int held = worker_descriptors();
    const long memory = worker_memory();
    ASSERT_GT(held, 0);
    ASSERT_GT(memory, 0);
    for (int i = 0; i < 200; i++) ASSERT_EQ(verify_once(), first) << "upload " << i;
    EXPECT_EQ(worker_descriptors(), held);
    // A leak of even a replay's bytes an upload would be 400 kB by now.
    // AddressSanitizer's allocator holds freed memory on terms of its own
    // (its quarantine, its records of where each block came from), so the
    // memory is held to account in the plain build only.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LE(worker_memory() - memory, 256) << "kB more after 220 uploads than after 20";
#endif
    close(to_worker[1]);
    fclose(answers);
    int status = 0;
    waitpid(pid, &status, 0);
}

// `scores` on a folder whose tables cannot be read says so and fails,
// instead of showing six empty tables.
TEST(SmallFaults, ScoresOnATableFolderItCannotReadFails) {
    TempFolder folder;
    write_bytes(folder.path() + "/HiScore/cle01", bytes_of(STORED / "classic-easy.replay"));
    for (const fs::path& p : {fs::path(folder.path()), fs::path(folder.path()).parent_path()})
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(folder.path() + "/HiScore", fs::perms::none);
    ProgramOptions o;
    o.as_nobody = true;
    const ProgramResult r = run_and_wait({TOOL, "scores", folder.path()}, o);
    fs::permissions(folder.path() + "/HiScore", fs::perms::owner_all);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.err, "skerrow-replay: " + folder.path() + "/HiScore/: cannot be read: Permission denied\n");
    EXPECT_EQ(r.out, "");
}

// A game folder deeper than the system's longest path: the launcher says so
// in one line, and the game run there by hand reads and writes its own files.
TEST(SmallFaults, PathsTooLongForTheSystem) {
    TempFolder home;
    ProgramOptions o{home.path(), DUMMY};
    o.env.push_back({"SKERROW_MEDIA_DIR", SKERROW_MEDIA_DIR});
    o.env.push_back({"SKERROW_GAME_PROGRAM", GAME});
    // Too long for the folder itself, and too long only for the media's names in it.
    for (size_t length : {(size_t)4200, (size_t)4085}) {
        std::string data = home.path();
        while (data.size() + 9 < length) data += "/" + std::string(std::min<size_t>(200, length - data.size() - 10), 'd');
        ProgramOptions with = o;
        with.env.push_back({"XDG_DATA_HOME", data});
        const ProgramResult r = run_and_wait({LAUNCHER}, with, 30);
        EXPECT_EQ(r.code, 1) << length << ": " << r.err;
        EXPECT_NE(r.err.find("skerrow-windowed: the game folder's path is too long for this system"), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    // The game in a folder of 4,400 characters, made and reached step by step.
    for (int i = 0; i < 22; i++) {
        ASSERT_EQ(mkdir(std::string(200, 'd').c_str(), 0755), 0);
        ASSERT_EQ(chdir(std::string(200, 'd').c_str()), 0);
    }
    for (const char* m : {"font", "Images", "sounds", "bscript", "music"})
        fs::create_directory_symlink(fs::path(SKERROW_MEDIA_DIR) / m, m);
    GameRecord mine = default_record();
    mine.music_volume = 21;
    write_bytes("Skerrow.cfg", settings_image(mine));
    ProgramOptions here{"", DUMMY};
    Program game({GAME}, here);
    EXPECT_TRUE(eventually([&] { return playing_in(game, "."); }, 30)) << game.err();
    game.signal(SIGTERM);
    EXPECT_TRUE(exited_with(game.wait(30), 0)) << game.err();
    EXPECT_EQ(game.err(), "") << "its own files are no strangers";
    EXPECT_EQ(saved_settings(".").music_volume, 21);
    // Removed step by step: no name of the whole tree fits in a path.
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path().filename());
    for (int i = 0; i < 22; i++) {
        ASSERT_EQ(chdir(".."), 0);
        fs::remove(std::string(200, 'd'));
    }
    ASSERT_EQ(chdir(home.path().c_str()), 0);
}

// FIFOs named as the files the game reads at its start never hang it.
TEST(SmallFaults, FifosInPlaceOfTheFilesReadAtStart) {
    struct Case {
        const char* fifo;
        const char* media_folder;  // copied rather than linked, so the FIFO can go in
        int code;                  // the game's exit code; -1: it plays and is asked to quit
    } cases[] = {
        {"musicdir.cfg", nullptr, 0},
        {"sounds/beep1.wav", "sounds", 0},
        {"Images/BottomBar.bmp", "Images", 0},
        {"font/Digirtu_.ttf", "font", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        TempFolder folder;
        folder.link_media();
        if (c.media_folder) folder.copy_media_folder(c.media_folder);
        fs::remove(c.fifo);
        ASSERT_EQ(mkfifo(c.fifo, 0644), 0);
        Program game({GAME}, {folder.path(), DUMMY});
        if (c.code == 0) {
            // Games start music and sounds: one is started after the start-up.
            ASSERT_TRUE(eventually([&] { return playing_in(game, folder.path()); }, 30)) << game.err();
            game.signal(SIGTERM);
        }
        const int status = game.wait(30);
        EXPECT_TRUE(exited_with(status, c.code)) << exit_text(status) << "\n" << game.err();
        EXPECT_NE(game.err().find(std::string(c.fifo) + ": is not a regular file"), std::string::npos) << game.err();
    }

    // The tracks are opened as a game starts: with every one a FIFO, it starts silent.
    TempFolder folder;
    folder.link_media();
    folder.copy_media_folder("music");
    for (const char* track : {"music/skerrow.mod", "music/drift.mod", "music/rush.mod"}) {
        fs::remove(track);
        ASSERT_EQ(mkfifo(track, 0644), 0);
    }
    const int code = in_child([] {
        StderrCapture err;
        if (start_game_here() != 0) return 1;
        record.music_volume = 64;
        start_classic();
        run_frame();
        stop_game();
        return err.text().find("music/") != std::string::npos &&
                       err.text().find(": is not a regular file, passed over") != std::string::npos
                   ? 0
                   : 2;
    });
    EXPECT_EQ(code, 0) << "1 no start, 2 nothing said, 142 hung on a track";
}

// A missing or damaged font is said on stderr by the game and by the
// launcher, which then starts no game.
TEST(SmallFaults, AMissingOrDamagedFontIsSaidOnStderr) {
    const std::string font = bytes_of(fs::path(SKERROW_MEDIA_DIR) / "font" / "Digirtu_.ttf");
    struct Case {
        const char* what;
        std::string bytes;  // empty: no font file at all
        const char* game_says;
        const char* launcher_says;
    } cases[] = {
        {"missing", "", "font/Digirtu_.ttf: missing", "font/Digirtu_.ttf: missing"},
        {"junk", std::string(5000, 'x'), "font/Digirtu_.ttf: damaged", "font/Digirtu_.ttf: damaged"},
        {"cut short", font.substr(0, font.size() / 3), "font/Digirtu_.ttf: damaged", "font/Digirtu_.ttf: damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        const fs::path media = fs::path(home.path()) / "media";
        fs::copy(SKERROW_MEDIA_DIR, media, fs::copy_options::recursive);
        fs::remove(media / "font" / "Digirtu_.ttf");
        if (!c.bytes.empty()) write_bytes(media / "font" / "Digirtu_.ttf", c.bytes);

        // The game by itself, in a folder holding those media.
        const fs::path played = fs::path(home.path()) / "played";
        fs::create_directories(played);
        for (const char* m : {"font", "Images", "sounds", "bscript", "music"}) fs::create_directory_symlink(media / m, played / m);
        const ProgramResult game = run_and_wait({GAME}, {played.string(), DUMMY}, 30);
        EXPECT_EQ(game.code, 3) << game.err;
        EXPECT_NE(game.err.find(c.game_says), std::string::npos) << game.err;

        // Through the launcher, with those media installed.
        ProgramOptions o{home.path(), DUMMY};
        o.env.push_back({"XDG_DATA_HOME", home.path()});
        o.env.push_back({"SKERROW_MEDIA_DIR", media.string()});
        o.env.push_back({"SKERROW_GAME_PROGRAM", "/bin/false"});
        const ProgramResult launched = run_and_wait({LAUNCHER}, o, 30);
        EXPECT_EQ(launched.code, 1) << launched.err;
        EXPECT_NE(launched.err.find(c.launcher_says), std::string::npos) << launched.err;
        EXPECT_EQ(std::count(launched.err.begin(), launched.err.end(), '\n'), 1) << launched.err;
    }
}

// A link left in a table never makes one game stand in two places: neither a
// link to another place of the table, nor one to the slot the new game is in.
TEST(SmallFaults, ALinkInATableNeverShowsAGameTwice) {
    struct Case {
        const char* what;
        const char* link_target;  // of HiScore/cle02
    } cases[] = {{"a link to the place above", "cle01"}, {"a link to the replay slot", "../replay0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFixture game;
        ASSERT_EQ(game.started(), 0);
        game.folder.write_file("HiScore/cle01", bytes_of(STORED / "classic-easy.replay"));
        fs::create_symlink(c.link_target, "HiScore/cle02");
        record.record_slot = 0;
        record.skill = SKILL_EASY;
        strcpy(record.player_name, "NEW");
        // A game that beats the stored one: its score is raised before it ends.
        start_classic();
        run_frame();
        ship_lost();
        record.score = 900000;
        for (int i = 0; i < 5000 && game_state == STATE_SHIP_LOST; i++) run_frame();
        ASSERT_EQ(game_state, STATE_HIGH_SCORES);
        score_page = 0;
        load_score_table();
        int shown_new = 0;
        for (const ScoreEntry& row : score_table.rows) shown_new += strcmp(row.name, "NEW") == 0;
        EXPECT_EQ(shown_new, 1);
        EXPECT_STREQ(score_table.rows[0].name, "NEW");
        EXPECT_EQ(score_table.rows[1].score, 1718u) << "the stored game moved down a place";
        for (int row = 2; row < SCORE_TABLE_ROWS; row++) EXPECT_STREQ(score_table.rows[row].name, "EMPTY") << row;
        stop_game();
    }
}

// The viewer watching a slot the game writes a new game into follows it: the
// new game's length, from its start.
TEST(SmallFaults, TheViewerFollowsASlotThatChanged) {
    TempFolder folder;
    folder.link_media();
    write_bytes("replay0", bytes_of(STORED / "classic-easy.replay"));
    ReplaySession session;
    std::string reason;
    ASSERT_TRUE(session.open(folder.path() + "/replay0", folder.path(), false, reason)) << reason;
    const int64_t classic_end = session.end();
    session.seek(400);
    EXPECT_FALSE(session.follow_file()) << "nothing changed yet";

    write_bytes("replay0.new", bytes_of(STORED / "arcade-hard.replay"));
    fs::rename("replay0.new", "replay0");
    EXPECT_TRUE(session.follow_file());
    EXPECT_EQ(session.frame(), 0);
    EXPECT_NE(session.end(), classic_end);
    EXPECT_EQ(session.end(), verify_replay((folder.path() + "/replay0").c_str()).frames);
    session.close();
}
