// The daily climb: the calendar and seeds every program shares, and a day's
// game started from the start menu, recorded and watched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/states.h"
#include "core/record.h"
#include "core/state.h"
#include "levels/levels.h"
#include "play/play.h"
#include "random/daily.h"
#include "replay/replay.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

// Runs the replay tool through the shell and returns what it wrote to standard output. A failed
// start gives an empty string and the exit status is dropped, so either kind of failure reaches a
// caller only as text it looked for and did not find.
std::string tool_output(const std::string& args) {
    std::string out;
    FILE* p = popen((std::string(SKERROW_BIN_DIR) + "/skerrow-replay " + args).c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// The check is EXPECT, since gtest's ASSERT macros can't be used in a function that returns a
// value. A date that does not parse fails the test and the run goes on with day -1.
int64_t day_of(const char* text) {
    int64_t day = -1;
    EXPECT_TRUE(parse_date(text, &day)) << text;
    return day;
}

}  // namespace

// The board, the browser and every copy of the game must agree on these, so
// they are fixed here, not derived from the code under test.
TEST(DailyCalendar, KnownDaysAndSeeds) {
    // Days count from 1970-01-01: 56 years of 365 days and 14 leap days make 20454 for 2026-01-01.
    // The pairs sit on the calendar's edges: 2028-02-29 and 03-01 are neighbours (21243, 21244),
    // and so are 2100-02-28 and 03-01 (47540, 47541), as 2100 has no leap day.
    const struct {
        const char* date;
        int64_t days;
        uint32_t seed;
    } cases[] = {
        {"2026-01-01", 20454, 0xb035291bu}, {"2026-12-16", 20803, 0x13a83ec6u}, {"2026-12-31", 20818, 0x2411540fu},
        {"2027-01-01", 20819, 0xae07188bu}, {"2028-02-29", 21243, 0x51b3f4f2u}, {"2028-03-01", 21244, 0x4c93ff03u},
        {"2100-02-28", 47540, 0x0c7cc252u}, {"2100-03-01", 47541, 0xe06a6b64u}, {"2199-12-31", 84005, 0x281027f4u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        int64_t days = -1;
        ASSERT_TRUE(parse_date(c.date, &days));
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(date_text(c.days), c.date);
        EXPECT_EQ(daily_seed(c.days), c.seed);
        int64_t back = -1;
        ASSERT_TRUE(daily_day_of_seed(c.seed, &back));
        EXPECT_EQ(back, c.days);
    }
}

TEST(DailyCalendar, OnlyRealDatesParse) {
    // Besides impossible dates, these are shapes a lenient number parser would let through: a sign
    // or a space in a digit's place keeps the length at ten, and a trailing letter follows a good
    // date.
    const char* refused[] = {"2027-02-29", "2100-02-29", "2026-13-01", "2026-00-10", "2026-12-00", "2026-12-32",
                             "2026-04-31", "2026-1-01",  "26-12-16",   "2026-12-16x", "2026/12/16", "",
                             "+026-12-16", "2026-12- 6"};
    for (const char* text : refused) {
        // A refused date must leave the caller's value alone, hence a start value that can be
        // recognised afterwards.
        int64_t days = 7;
        EXPECT_FALSE(parse_date(text, &days)) << text;
        EXPECT_EQ(days, 7) << text;
    }
    // 2000 divides by 400, so it keeps its leap day, unlike 2100 above.
    EXPECT_EQ(day_of("2000-02-29") + 1, day_of("2000-03-01"));
    EXPECT_EQ(day_of("2024-12-31") + 1, day_of("2025-01-01"));
}

TEST(DailyCalendar, EveryDayHasItsOwnSeedAndNoOtherSeedHasADay) {
    // Runs 400 days past both ends, where seeds must belong to no day. Inside the range each seed
    // must lead back to its own day, which also proves the seeds distinct: two days sharing one
    // could not both come back.
    for (int64_t d = DAILY_FIRST_DAY - 400; d <= DAILY_LAST_DAY + 400; d++) {
        EXPECT_EQ(day_of(date_text(d).c_str()), d);
        int64_t back = -1;
        const bool in_range = d >= DAILY_FIRST_DAY && d <= DAILY_LAST_DAY;
        ASSERT_EQ(daily_day_of_seed(daily_seed(d), &back), in_range) << date_text(d);
        if (in_range) {
            ASSERT_EQ(back, d);
        }
    }
    // A live game is seeded from the clock: no such seed, nor a stored game's,
    // may pass for a daily course. Clock seeds step past the day seeds among
    // them, and only those.
    int64_t day;
    int stepped = 0;
    // One tick per millisecond of a day, 86,400,000 in all. The plain seed is ticks - 0x10000000
    // in wrapping 32-bit arithmetic, so tick 0 gives 0xF0000000. Where clock_seed returns anything
    // else, the plain value must have been a day's seed.
    for (uint32_t ticks = 0; ticks < 86400u * 1000u; ticks++) {
        const uint32_t seed = clock_seed(ticks);
        ASSERT_FALSE(daily_day_of_seed(seed, &day)) << ticks;
        if (seed != ticks - 0x10000000u) {
            ASSERT_TRUE(daily_day_of_seed(ticks - 0x10000000u, &day)) << ticks;
            stepped++;
        }
    }
    // Without at least one such meeting, the loop would never have tried the stepping.
    EXPECT_GT(stepped, 0) << "a day of clock seeds meets some day seeds";
    for (const auto& file : fs::directory_iterator(fs::path(__FILE__).parent_path() / "fixtures" / "replays")) {
        std::ifstream in(file.path(), std::ios::binary);
        uint8_t header[REPLAY_HEADER_BYTES];
        ASSERT_TRUE(in.read((char*)header, sizeof header)) << file.path();
        ReplayHeader h;
        replay_header_decode(header, h);
        EXPECT_FALSE(daily_day_of_seed(h.seed, &day)) << file.path();
    }
}

TEST(DailyCalendar, StyleAndColoursFollowTheDay) {
    std::vector<int32_t> seen;
    for (int64_t d = day_of("2026-12-01"); d < day_of("2027-01-01"); d++) {
        const int32_t i = daily_style_index(d, 7);
        ASSERT_GE(i, 0);
        ASSERT_LT(i, 7);
        EXPECT_EQ(i, daily_style_index(d, 7));
        seen.push_back(i);
        uint32_t a[3], b[3];
        daily_misc_seeds(d, a);
        daily_misc_seeds(d, b);
        EXPECT_EQ(std::vector<uint32_t>(a, a + 3), std::vector<uint32_t>(b, b + 3));
        EXPECT_GT(a[0], 1u);
        EXPECT_GT(a[1], 7u);
        EXPECT_GT(a[2], 15u);
    }
    // std::unique only drops equal neighbours, so the sort must come first; what is left counts
    // the different styles among December's 31 days.
    std::sort(seen.begin(), seen.end());
    EXPECT_GE(std::unique(seen.begin(), seen.end()) - seen.begin(), 5) << "a month should wear most styles";
}

namespace {

class DailyGame : public ::testing::Test {
protected:
    GameFixture game;

    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        while (game_state == STATE_INTRO) run_frame();
        ASSERT_EQ(game_state, STATE_MAIN_MENU);
    }
    // The override is a global that outlives the test; a day left in it would reach the tests that
    // follow.
    void TearDown() override { daily_today_override = -1; }
    // Press and release get a frame each, so repeated taps of one key arrive as separate presses.
    void tap(int key) {
        game.controls.key(key);
        run_frame();
        game.controls.key(key, false);
        run_frame();
    }
    // Turn right and thrust off the side, then through game over.
    void lose_the_game() {
        // Both waits stop after 4000 frames, so a game that never ends fails the caller's later
        // checks instead of hanging the run.
        game.controls.key(SDLK_RIGHT);
        game.run_frames(8);
        game.controls.key(SDLK_RIGHT, false);
        game.controls.key(SDLK_x);
        for (int i = 0; i < 4000 && game_state == STATE_PLAYING; i++) run_frame();
        game.controls.key(SDLK_x, false);
        for (int i = 0; i < 4000 && game_state != STATE_GAME_OVER && game_state != STATE_NAME_ENTRY; i++) run_frame();
    }
    // The style path the day's course wears on this folder's styles.
    std::string day_style(int64_t day) {
        // The day's index counts in sorted path order, so the paths are sorted in a copy and the
        // game's own list keeps its order.
        std::vector<std::string> paths(level_style_paths, level_style_paths + level_style_count);
        std::sort(paths.begin(), paths.end());
        return paths.at(daily_style_index(day, level_style_count));
    }
    // Returned as a string of its own, so a value taken during the live game can still be compared
    // after the replay has loaded its style.
    std::string style_background() { return level_style.background_name; }
};

}  // namespace

TEST_F(DailyGame, StartedFromTheMenuPlaysTheDaysCourseAndIsRecordedAsClassic) {
    // With a single style every day would look alike, and the comparison at the end would prove
    // nothing.
    ASSERT_GT(level_style_count, 1);
    const int64_t day = day_of("2027-01-01");
    daily_today_override = day;
    // Set before the menu opens: the skill must carry through to the game and its recording, and
    // the recording is read back from replay2 below.
    record.skill = SKILL_HARD;
    record.record_slot = 2;
    tap(SDLK_x);
    ASSERT_EQ(game_state, STATE_START_MENU);
    for (int i = 0; i < 3; i++) tap(SDLK_DOWN);
    ASSERT_EQ(menu_cursor, 3);
    // Not a tap: the state is checked after exactly one frame, before the new game runs another.
    game.controls.key(SDLK_x);
    run_frame();
    game.controls.key(SDLK_x, false);
    ASSERT_EQ(game_state, STATE_PLAYING);
    EXPECT_EQ(record.mode, MODE_CLASSIC);
    EXPECT_EQ(record.lives, 1);
    EXPECT_EQ(record.skill, SKILL_HARD);
    EXPECT_EQ(game_seed, daily_seed(day));
    // The chosen day is used up by the start, so it can't seed the game after this one.
    EXPECT_EQ(next_game_day, -1);
    // The day's style, by name, whatever order the folder lists them in.
    std::string wanted = day_style(day);
    std::ifstream lev(wanted);
    ASSERT_TRUE(lev.good()) << wanted;
    const std::string live_background = style_background();
    const uint16_t live_edge = terrain_edge_colour;

    lose_the_game();
    std::ifstream in("replay2", std::ios::binary);
    uint8_t header[REPLAY_HEADER_BYTES];
    ASSERT_TRUE(in.read((char*)header, sizeof header));
    ReplayHeader h;
    replay_header_decode(header, h);
    EXPECT_EQ(h.seed, daily_seed(day));
    EXPECT_EQ(h.mode, MODE_CLASSIC);
    EXPECT_EQ(h.skill, SKILL_HARD);
    // The replay tool names the day, for people and for programs.
    EXPECT_NE(tool_output("info replay2").find("  daily     the climb of 2027-01-01\n"), std::string::npos);
    EXPECT_NE(tool_output("info --json replay2").find("\"daily\":\"2027-01-01\""), std::string::npos);

    // Watched on another day, the replay still wears its own day's look.
    daily_today_override = day + 40;
    // Forty days on is 2027-02-10. The game goes back to the main menu with no input latched, so
    // the replay starts from there and not from the end of the lost game.
    game_state = menu_page = STATE_MAIN_MENU;
    input_latch = 0;
    ASSERT_EQ(start_menu_replay("replay2"), 1);
    EXPECT_EQ(game_seed, daily_seed(day));
    EXPECT_EQ(style_background(), live_background);
    EXPECT_EQ(terrain_edge_colour, live_edge);
}

TEST_F(DailyGame, OtherVariantsAndTheNextGameKeepTheClock) {
    // A day is set although the daily entry is not chosen: the first menu entry must still get a
    // seed that belongs to no day.
    daily_today_override = day_of("2026-12-16");
    tap(SDLK_x);
    ASSERT_EQ(game_state, STATE_START_MENU);
    game.controls.key(SDLK_x);
    run_frame();
    game.controls.key(SDLK_x, false);
    ASSERT_EQ(game_state, STATE_PLAYING);
    int64_t day;
    EXPECT_FALSE(daily_day_of_seed(game_seed, &day));
    EXPECT_EQ(next_game_day, -1);
}
