// Ghosts in the daily climb: the split by a table of cases, which files fly
// and which are passed over, a game raced by three ghosts recorded and
// digested as the same game flown alone, a ghost drawn where its own
// replay's ship is, and an earlier day raced again with --daily.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/ghosts.h"
#include "app/startup.h"
#include "app/states.h"
#include "core/folder_lock.h"
#include "core/record.h"
#include "core/state.h"
#include "core/video.h"
#include "play/play.h"
#include "play/ship.h"
#include "proof/digest.h"
#include "race/race.h"
#include "random/daily.h"
#include "random/random.h"
#include "replay/replay.h"
#include "screen_pixels.h"
#include "shapes/shape.h"
#include "support/folder_snapshot.h"
#include "support/game_fixture.h"
#include "support/gif_reading.h"
#include "support/board_support.h"
#include "support/program_run.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

const std::string GAME = std::string(SKERROW_BIN_DIR) + "/skerrow-windowed";
const std::string TOOL = std::string(SKERROW_BIN_DIR) + "/skerrow-replay";
const int64_t DAY = days_from_date({2026, 6, 1});

void write_bytes(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The controls of each flight frame, from the frame's number.
using Pilot = std::function<void(TestControls&, int)>;

// Turns nose down, blasts the rock above from the floor for dig frames, turns
// back and climbs through: how far it gets depends on how long it dug.
Pilot digger(int dig) {
    return [dig](TestControls& c, int f) {
        c.clear();
        const int p = std::min(f, 16 + dig + 16 + 59);
        if (p < 16)
            c.key(SDLK_RIGHT);
        else if (p < 16 + dig)
            c.key(SDLK_x, p % 3 == 0);
        else if (p < 32 + dig)
            c.key(SDLK_RIGHT);
        else
            c.key(SDLK_x, p % 5 < 3);
    };
}

struct DailyRun {
    std::vector<FrameDigest> digests;  // every flight frame's
    std::string replay;
    uint32_t score = 0;
};

// From the main menu, the start menu's Daily Climb flown by the pilot to its
// game over; each_frame sees every flight frame after it ran.
DailyRun fly_daily(GameFixture& game, const Pilot& pilot, const std::function<void(int)>& each_frame = nullptr) {
    DailyRun run;
    tap(game.controls, SDLK_x);
    for (int i = 0; i < 3; i++) tap(game.controls, SDLK_DOWN);
    EXPECT_EQ(menu_cursor, 3);
    const uint64_t base = game_random_draws;
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(game_state, STATE_PLAYING);
    for (int f = 1; game_in_flight() && f < 20000; f++) {
        pilot(game.controls, f);
        run_frame();
        run.digests.push_back(take_digest(base));
        if (each_frame) each_frame(f);
    }
    run.score = (uint32_t)record.score;
    game.controls.clear();
    to_main_menu(game.controls);
    run.replay = game.folder.read_file(("replay" + std::to_string(record.record_slot)).c_str());
    return run;
}

// A fixture at the main menu, racing the test's day (or another).
struct DayFixture {
    GameFixture game;
    explicit DayFixture(int64_t day = DAY) {
        daily_today_override = day;
        record.record_slot = 0;
        record.skill = SKILL_EASY;
        to_main_menu(game.controls);
    }
    ~DayFixture() { daily_today_override = -1; }
};

// Three games of a day (the test's by default), lowest score first.
std::vector<std::string> day_games(int64_t of_day = DAY) {
    static std::vector<std::string> games;
    static int64_t games_of = -1;
    if (!games.empty() && games_of == of_day) return games;
    games.clear();
    games_of = of_day;
    DayFixture day(of_day);
    // Diggers of other lengths until three games score differently: any
    // day's rock gives that within a few tries.
    std::vector<DailyRun> runs;
    for (int dig : {200, 120, 60, 90, 150, 40, 250, 75, 180, 30}) {
        DailyRun r = fly_daily(day.game, digger(dig));
        if (std::none_of(runs.begin(), runs.end(), [&](const DailyRun& o) { return o.score == r.score; }))
            runs.push_back(r);
        if (runs.size() == 3) break;
    }
    std::sort(runs.begin(), runs.end(), [](const DailyRun& a, const DailyRun& b) { return a.score < b.score; });
    for (const DailyRun& r : runs) games.push_back(r.replay);
    return games;
}

uint32_t claimed_score(const std::string& replay) { return get_le32((const uint8_t*)replay.data() + 8); }

Ghost ghost_with(std::vector<int32_t> lines_by_frame, bool flying = true) {
    Ghost g;
    for (int32_t l : lines_by_frame) g.frames.push_back({80, 100, 0, (int16_t)(flying ? 1 : 0), l});
    ghost_index_lines(g);
    return g;
}

}  // namespace

// The split against a ghost: lines apart at the frame, and the time at the
// last line both reached, with their signs held through the level band.
TEST(Race, SplitsByATableOfCases) {
    const auto lines_of = [](std::initializer_list<std::pair<int, int32_t>> runs) {
        std::vector<int32_t> v;
        for (const auto& [frames, lines] : runs) v.insert(v.end(), (size_t)frames, lines);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<int64_t> player;  // the frame the player reached each line
        std::vector<int32_t> ghost;   // the ghost's lines after each of its frames
        int64_t frame;
        int32_t lines;
        bool timed;
        int32_t line;
        int64_t frames;
        const char* lines_text;
        const char* time_text;
    } cases[] = {
        {"behind a faster ghost", {2, 4, 6, 8}, lines_of({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}}),
         10, -6, true, 4, -4, "-6 ln", "= s"},
        {"level in lines, late in time", {10, 20, 30, 40}, lines_of({{1, 1}, {1, 2}, {1, 3}, {37, 4}}), 40, 0, true, 4,
         -36, "= ln", "-0.9 s"},
        {"ahead of a slower ghost", {2, 4, 6, 8}, lines_of({{11, 0}, {8, 1}, {1, 2}}), 20, 2, true, 2, 16, "+2 ln",
         "+0.4 s"},
        {"level", {2, 4, 6, 8}, lines_of({{1, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 4}}), 10, 0, true, 4, 0, "= ln", "= s"},
        {"a ghost whose game ended", {2, 4, 6, 8}, lines_of({{2, 1}, {1, 2}}), 10, 2, true, 2, -1, "+2 ln", "= s"},
        {"no line reached by the ghost yet", {2, 4, 6, 8}, lines_of({{3, 0}}), 3, 4, false, 0, 0, "+4 ln", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ghost g = ghost_with(c.ghost);
        const Split s = race_split(c.player, 4, g, c.frame);
        EXPECT_EQ(s.lines, c.lines);
        EXPECT_EQ(s.timed, c.timed);
        EXPECT_EQ(s.line, c.line);
        EXPECT_EQ(s.frames, c.frames);
        SplitShown shown;
        split_follow(shown, s);
        EXPECT_EQ(split_lines_text(shown, s), c.lines_text);
        EXPECT_EQ(split_time_text(shown, s), c.time_text);
    }
    // A ghost that keeps crossing the player: the side shown changes only once
    // the split has passed level the other way, never at every crossing.
    struct Step {
        int32_t lines;
        int lines_sign;
    } steps[] = {{0, 0}, {1, 0}, {-1, 0}, {1, 0}, {2, 1}, {1, 1}, {3, 1}, {1, 1}, {0, 0},
                 {-1, 0}, {-2, -1}, {-1, -1}, {1, 0}, {-1, 0}, {5, 1}, {-5, -1}};
    SplitShown shown;
    for (const Step& step : steps) {
        Split s;
        s.lines = step.lines;
        split_follow(shown, s);
        EXPECT_EQ(shown.lines_sign, step.lines_sign) << "at " << step.lines;
    }
}

// The three ghosts of a day: the leader, the one above the player's best
// among the fetched entries, and that best; what is not the course is passed
// over with a note.
TEST(Race, TheDaysGhostsAreChosenAndOtherFilesPassedOver) {
    const std::vector<std::string> games = day_games();
    ASSERT_EQ(games.size(), 3u);
    ASSERT_LT(claimed_score(games[0]), claimed_score(games[1]));
    ASSERT_LT(claimed_score(games[1]), claimed_score(games[2]));
    DayFixture day;
    const std::string folder = ghost_day_folder(DAY);
    write_bytes(folder + "/second", games[1]);
    write_bytes(folder + "/first", games[2]);
    write_bytes("replay7", games[0]);  // the player's own best of the day
    // Ten pairs: far less than the game's own.
    std::string cut = games[2].substr(0, REPLAY_HEADER_BYTES + 20);
    write_bytes(folder + "/cut-short", cut);
    write_bytes(folder + "/junk", std::string(3000, 'j'));
    write_bytes(folder + "/tiny", "abc");
    std::string hard = games[1];
    put_le32((uint8_t*)&hard[28], SKILL_HARD);
    write_bytes(folder + "/other-skill", hard);
    std::string other_day = games[1];
    put_le32((uint8_t*)&other_day[4], daily_seed(DAY + 1));
    write_bytes(folder + "/other-day", other_day);
    std::string raised = games[2];
    put_le32((uint8_t*)&raised[8], claimed_score(games[2]) + 1000);
    write_bytes(folder + "/raised", raised);

    std::vector<std::string> notes;
    const std::vector<Ghost> ghosts = choose_day_ghosts(DAY, notes);
    ASSERT_EQ(ghosts.size(), 3u);
    EXPECT_EQ(ghosts[0].role, GHOST_ABOVE);
    EXPECT_EQ(ghosts[0].score, claimed_score(games[1]));
    EXPECT_EQ(ghosts[1].role, GHOST_LEADER);
    EXPECT_EQ(ghosts[1].score, claimed_score(games[2]));
    EXPECT_EQ(ghosts[2].role, GHOST_BEST);
    EXPECT_EQ(ghosts[2].score, claimed_score(games[0]));
    std::string said;
    for (const std::string& n : notes) said += n + "\n";
    for (const char* part : {"/cut-short: does not verify (INCOMPLETE), passed over",
                             "/junk: is not a replay of this game", "/tiny: is not a replay: shorter than",
                             "/other-skill: is a game of another course", "/other-day: is a game of another course",
                             "/raised: does not verify (MISMATCH), passed over"})
        EXPECT_NE(said.find(part), std::string::npos) << part << " in\n" << said;
    EXPECT_EQ(said.find("/first"), std::string::npos) << said;
    EXPECT_EQ(said.find("replay7"), std::string::npos) << said;
    // The choice plays replays in this very process and leaves it at its menu.
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(record.skill, SKILL_EASY);
}

// A game raced by three ghosts is the same game as the same controls flown
// alone: the same replay bytes and every frame's digest.
TEST(Race, ThreeGhostsLeaveTheGameAsItWouldBeAlone) {
    const std::vector<std::string> games = day_games();
    const Pilot player = digger(90);
    DailyRun alone;
    {
        DayFixture day;
        alone = fly_daily(day.game, player);
    }
    DailyRun raced;
    size_t flown = 0;
    {
        DayFixture day;
        write_bytes(ghost_day_folder(DAY) + "/a", games[1]);
        write_bytes(ghost_day_folder(DAY) + "/b", games[2]);
        write_bytes("replay6", games[0]);
        raced = fly_daily(day.game, player, [&](int f) {
            if (f == 1) flown = race_active ? race_ghosts.size() : 0;
        });
    }
    EXPECT_EQ(flown, 3u);
    ASSERT_FALSE(alone.replay.empty());
    EXPECT_EQ(raced.replay, alone.replay);
    const DigestMismatch m = first_mismatch(alone.digests, raced.digests);
    EXPECT_EQ(m.frame, -1) << "frame " << m.frame << ", " << m.field << ": " << m.detail;
}

// The ghost is the outline of its replay's ship, where that ship is in an
// export of the replay at the same frame, moved by the lines between them.
TEST(Race, AGhostIsDrawnWhereItsReplaysShipIs) {
    const std::vector<std::string> games = day_games();
    DayFixture day;
    const std::string ghost_file = ghost_day_folder(DAY) + "/leader";
    write_bytes(ghost_file, games[2]);
    // The player waits low at the left, out of the ghost's way.
    const Pilot waiter = [](TestControls& c, int f) {
        c.clear();
        c.key(SDLK_LEFT, f < 12);
        c.key(SDLK_x, f % 9 < 4);
    };
    int chosen = 0;
    std::vector<Rgb> live;
    int32_t lines_apart = 0;
    fly_daily(day.game, waiter, [&](int f) {
        if (chosen || f < 40 || !race_active || race_ghosts.empty()) return;
        const GhostFrame& g = race_ghosts[0].frames[(size_t)f - 1];
        const int dx = g.x - (ship.x >> 16), dy = g.y - 2 * (g.lines - record.lines_climbed) - (ship.y >> 16);
        // Clear of the player's ship and split, and of the captions the export draws over the field.
        const int seen_y = g.y - 2 * (g.lines - record.lines_climbed);
        if (!g.flying || dx * dx + dy * dy < 60 * 60 || seen_y < 24 || seen_y > 190) return;
        chosen = f;
        live = screen_colours(screen);
        lines_apart = g.lines - record.lines_climbed;
    });
    ASSERT_GT(chosen, 0) << "no frame with the ghost clear of the player";
    const uint16_t ship_pixel = record.ship_colour;
    uint8_t r, g, b;
    SDL_GetRGB(ship_pixel, screen->format, &r, &g, &b);
    const Rgb ship_colour = {r, g, b};
    SDL_GetRGB(SDL_MapRGB(screen->format, 255, 200, 0), screen->format, &r, &g, &b);
    const Rgb leader_colour = {r, g, b};

    const std::string png = day.game.folder.path() + "/ghost.png";
    char at[32];
    snprintf(at, sizeof at, "%.3f", chosen / 40.0);
    const ProgramResult exported =
        run_and_wait({TOOL, "export", ghost_file, "--at", at, "-o", png, "--game-folder", day.game.folder.path()});
    ASSERT_EQ(exported.code, 0) << exported.err;
    int w = 0, h = 0;
    std::vector<Rgb> own;
    ASSERT_TRUE(read_png(png, w, h, own));
    ASSERT_EQ(w, 320);
    // The replay's ship: its outline around the red cross at its centre.
    const Rgb cross = own[0];
    int cx = -1, cy = -1;
    for (int y = 1; y < 239 && cx < 0; y++)
        for (int x = 1; x < 319 && cx < 0; x++) {
            const Rgb c = own[(size_t)y * 320 + x];
            if (c.r > 200 && c.g < 60 && c.b < 60 && c == own[(size_t)y * 320 + x - 1] && c == own[(size_t)y * 320 + x + 1] &&
                c == own[(size_t)(y - 1) * 320 + x] && c == own[(size_t)(y + 1) * 320 + x])
                cx = x, cy = y;
        }
    (void)cross;
    ASSERT_GE(cx, 0) << "no ship in the export";
    std::set<std::pair<int, int>> outline, ghost;
    for (int dy = -9; dy <= 8; dy++)
        for (int dx = -9; dx <= 9; dx++) {
            if ((dx == 0 && std::abs(dy) <= 1) || (dy == 0 && std::abs(dx) <= 1)) continue;  // the cross
            const int ex = cx + dx, ey = cy + dy, ly = cy - 2 * lines_apart + dy;
            if (ex >= 0 && ex < 320 && ey >= 0 && ey < 240 && own[(size_t)ey * 320 + ex] == ship_colour)
                outline.insert({dx, dy});
            if (ex >= 0 && ex < 320 && ly >= 0 && ly < 240 && live[(size_t)ly * 320 + ex] == leader_colour)
                ghost.insert({dx, dy});
        }
    EXPECT_GE(outline.size(), 12u);
    EXPECT_EQ(ghost, outline) << "frame " << chosen << ", lines apart " << lines_apart;
}

// An earlier day raced again: the game takes --daily YYYY-MM-DD, and refuses
// anything else in one line.
TEST(Race, AnEarlierDayIsRacedWithDaily) {
    TempFolder folder;
    folder.link_media();
    const std::vector<std::pair<std::string, std::string>> dummy = {{"SDL_VIDEODRIVER", "dummy"},
                                                                    {"SDL_AUDIODRIVER", "dummy"}};
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--daily", "2026-13-01"}, "--daily wants a date as YYYY-MM-DD, not 2026-13-01"},
        {{"--daily", "2025-12-31"}, "the first daily climb was on 2026-01-01"},
        {{"--daily", date_text(daily_today() + 1)}, "is after today (UTC): its course is not out yet"},
        {{"--daily"}, "the game takes no arguments but --daily YYYY-MM-DD"},
        {{"--fast"}, "the game takes no arguments but --daily YYYY-MM-DD"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = {GAME};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run_and_wait(args, {folder.path(), dummy}, 30);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    Program raced({GAME, "--daily", "2026-06-01"}, {folder.path(), dummy});
    EXPECT_TRUE(eventually([&] { return raced.out().find("Serial Cable") != std::string::npos; }, 30)) << raced.err();
    raced.signal(SIGTERM);
    const int status = raced.wait(30);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << raced.err();

    // The launchers hand it to the game.
    ProgramOptions installed{folder.path(), dummy};
    installed.env.push_back({"XDG_DATA_HOME", folder.path()});
    installed.env.push_back({"SKERROW_MEDIA_DIR", SKERROW_MEDIA_DIR});
    installed.env.push_back({"SKERROW_GAME_PROGRAM", "/bin/echo"});
    const ProgramResult launched =
        run_and_wait({std::string(SKERROW_BIN_DIR) + "/launcher/skerrow-windowed", "--daily", "2026-06-01"}, installed);
    EXPECT_EQ(launched.code, 0) << launched.err;
    EXPECT_EQ(launched.out, "--daily 2026-06-01\n");

    // In the game, the start menu's daily climb is that day's course.
    char* argv[] = {(char*)"skerrow", (char*)"--daily", (char*)"2026-06-01", nullptr};
    ASSERT_EQ(game_arguments(3, argv), 0);
    EXPECT_EQ(daily_course_day(), DAY);
    {
        GameFixture game;
        to_main_menu(game.controls);
        tap(game.controls, SDLK_x);
        for (int i = 0; i < 3; i++) tap(game.controls, SDLK_DOWN);
        game.controls.key(SDLK_x);
        run_frame();
        EXPECT_EQ(game_seed, daily_seed(DAY));
    }
    daily_chosen_day = -1;
}

// skerrow-replay ghosts against a real board: the day's leader and the game
// above the player's own best are fetched into the game folder, and the
// day's climb there flies them; nothing is written while the game plays there.
TEST(Race, TheToolFetchesTheDaysGhostsFromARealBoard) {
    const int64_t today = daily_today();
    const std::vector<std::string> games = day_games(today);
    TempFolder folder;
    BoardProcess board(folder.path() + "/board.sqlite", {"--workers", "1"});
    ASSERT_TRUE(board.ready()) << board.log();
    const std::string server = "http://127.0.0.1:" + std::to_string(board.port());
    std::vector<std::string> sent = {TOOL, "upload", "--server", server};
    for (size_t i = 0; i < games.size(); i++) {
        const std::string path = folder.path() + "/game" + std::to_string(i);
        write_bytes(path, renamed(games[i], "P" + std::to_string(i)));
        sent.push_back(path);
    }
    const ProgramResult uploaded = run_and_wait(sent);
    ASSERT_EQ(uploaded.code, 0) << uploaded.out << uploaded.err;
    ASSERT_NE(uploaded.out.find("on the daily climb of " + date_text(today)), std::string::npos) << uploaded.out;

    // The player's folder: the lowest game is their own best of the day.
    const std::string player = folder.path() + "/player";
    write_bytes(player + "/replay4", renamed(games[0], "P0"));
    const std::vector<std::string> fetch = {TOOL, "ghosts", "--server", server, "--game-folder", player};
    const ProgramResult got = run_and_wait(fetch);
    ASSERT_EQ(got.code, 0) << got.err;
    const std::string day_folder = player + "/" + ghost_day_folder(today);
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(day_folder)) files.insert(bytes_of(e.path()));
    ASSERT_EQ(games.size(), 3u) << "three games of other scores";
    EXPECT_NE(got.out.find("leader: P2, " + std::to_string(claimed_score(games[2])) + " points"), std::string::npos)
        << got.out;
    EXPECT_NE(got.out.find("above: P1, " + std::to_string(claimed_score(games[1])) + " points"), std::string::npos)
        << got.out;
    EXPECT_EQ(files, (std::set<std::string>{renamed(games[1], "P1"), renamed(games[2], "P2")}));

    // The climb of the day in that folder flies them, and the player's best.
    {
        DayFixture day(today);
        for (const auto& e : fs::recursive_directory_iterator(player))
            if (e.is_regular_file())
                write_bytes(fs::path(day.game.folder.path()) / fs::relative(e.path(), player), bytes_of(e.path()));
        std::vector<std::string> notes;
        const std::vector<Ghost> ghosts = choose_day_ghosts(today, notes);
        EXPECT_TRUE(notes.empty()) << notes.front();
        EXPECT_EQ(ghosts.size(), 3u);
    }

    // Bad questions to the board, and a folder the game is playing in.
    RawConnection raw(board.port());
    ASSERT_TRUE(raw.send_all("GET /api/daily/" + date_text(today) + "/ghosts?skill=medium HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(raw_status(raw.read_answer(10)), 400);
    const int lock = lock_game_folder(player.c_str());
    ASSERT_GE(lock, 0);
    const ProgramResult locked = run_and_wait(fetch);
    unlock_game_folder(lock);
    EXPECT_EQ(locked.code, 2);
    EXPECT_NE(locked.err.find("the game is running there"), std::string::npos) << locked.err;
    board.stop(SIGTERM);
}

// A ghost's outline is the ship's own outline, turned and drawn by the shape
// code, at every angle, whether it is wholly on the screen or cut by an edge.
TEST(Race, AGhostsOutlineIsTheShipsAtEveryAngleAndEdge) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    while (game_state == STATE_INTRO) run_frame();
    start_classic();
    // The split is drawn beside the player's ship, away from every ghost below.
    ship.x = 150 << 16;
    ship.y = 100 << 16;
    Ghost g;
    g.role = GHOST_LEADER;
    g.frames.push_back({0, 0, 0, 1, record.lines_climbed});
    race_begin({g});
    const uint16_t colour = (uint16_t)SDL_MapRGB(screen->format, 255, 200, 0);
    const struct {
        int x, y;
    } centres[] = {{40, 40}, {0, 120}, {3, 60}, {9, 9}, {319, 160}, {312, 200}, {60, 0}, {80, 239}, {250, 232}, {316, 2}};
    const auto pixels_of_screen = [] {
        std::vector<uint16_t> p(320 * 240);
        SDL_LockSurface(screen);
        for (int y = 0; y < 240; y++) memcpy(&p[(size_t)y * 320], (const uint8_t*)screen->pixels + y * screen->pitch, 640);
        SDL_UnlockSurface(screen);
        return p;
    };
    for (const auto& c : centres)
        for (int angle = 0; angle < 1024; angle += 3) {
            GhostFrame& f = race_ghosts[0].frames[0];
            f.x = (int16_t)(c.x - 8);
            f.y = (int16_t)(c.y - 8);
            f.angle = (int16_t)angle;
            SDL_FillRect(screen, nullptr, 0);
            draw_race();
            const std::vector<uint16_t> drawn = pixels_of_screen();

            SDL_FillRect(screen, nullptr, 0);
            ShapeVertex vertices[9];
            for (int i = 0; i < 9; i++) vertices[i] = ship_outline[i];
            Shape outline = {1, 9, 0, 0, colour, vertices};
            shape_rotate(&outline, angle);
            shape_translate(&outline, c.x, c.y);
            shape_draw(&outline);
            const std::vector<uint16_t> wanted = pixels_of_screen();
            for (int y = std::max(0, c.y - 14); y < std::min(240, c.y + 15); y++)
                for (int x = std::max(0, c.x - 14); x < std::min(320, c.x + 15); x++)
                    ASSERT_EQ(drawn[(size_t)y * 320 + x], wanted[(size_t)y * 320 + x])
                        << "centre " << c.x << "," << c.y << " angle " << angle << " at " << x << "," << y;
        }
    race_end();
}
