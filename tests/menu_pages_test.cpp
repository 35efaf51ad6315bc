// The options, controls, credits, how-to-play and high score pages: their texts,
// held and latched rows, wraps and limits, and the replays started from the menus.
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "core/text.h"
#include "random/random.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {

// Builds a replay file in memory: an encoded header followed by four input bytes. The bytes are
// passed with an explicit length because the last one is zero, where a plain C string would end.
// The name is cut at the size of the header field; a shorter one is followed by the zeros of the
// cleared struct. Mode and skill matter most to callers, since the game checks them against the
// table a file is stored under.
std::string replay_bytes(int32_t mode, int32_t skill, uint32_t seed, uint32_t score = 0, int32_t lines = 0,
                         const char* name = "PILOT") {
    ReplayHeader h{};
    h.format = 1;
    h.seed = seed;
    h.final_score = score;
    h.final_lines = lines;
    memcpy(h.name, name, strnlen(name, sizeof h.name));
    h.mode = mode;
    h.skill = skill;
    h.particle_gravity_y = 4000;
    h.ship_gravity_y = 5000;
    uint8_t bytes[REPLAY_HEADER_BYTES];
    replay_header_encode(h, bytes);
    // A few runs of thrust so the replay has something to play.
    return std::string(reinterpret_cast<char*>(bytes), REPLAY_HEADER_BYTES) + std::string("\x20\x01\x20\x00", 4);
}

struct PlacedText {
    std::string text;
    int x, y;
};

// Turns a menu row into its text's y. The literal positions in the expected texts below follow the
// same grid: 48 for row 0 and 14 more per row, so row 6 is at 132. A change of the menu constants
// means changing those literals too.
int row_y(int row) { return MENU_TOP_Y + MENU_ROW_STEP * row; }

// Starts the game and plays through the intro, so a test body begins in the main menu. Game state
// is global and carries over between the cases of one test, which is why the table loops reset the
// cursor, latch and keys themselves.
class MenuPagesTest : public ::testing::Test {
protected:
    GameFixture game;

    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        while (game_state == STATE_INTRO) run_frame();
        ASSERT_EQ(game_state, STATE_MAIN_MENU);
    }
    void press(int key, int frames = 1) { game.press(key, frames); }
    // Confirm a main menu row, as a player would, and let go again.
    void open_from_main(int row) {
        menu_cursor = row;
        press(SDLK_x);
    }
    // The page drawn on white next to the texts it should show, from column from_x
    // on (pages with a cursor leave the star's column out).
    bool page_shows(const char* title, const std::vector<PlacedText>& texts, int from_x) {
        // Both surfaces start out white and share the screen's pixel format, so raw 16-bit pixels
        // can be compared. The page is drawn by the game on the real screen and the expected texts
        // by draw_text on the copy; stray drawing on the page therefore fails as surely as an
        // absent text.
        const uint16_t white = (uint16_t)SDL_MapRGB(screen->format, 255, 255, 255);
        SDL_Surface* expected = create_screen_like_surface(320, 240, SDL_SWSURFACE);
        SDL_FillRect(expected, nullptr, white);
        SDL_FillRect(screen, nullptr, white);
        draw_menu_page();
        int w, h;
        measure_text(title, &w, &h);
        // Titles are centred on column 160: a title 100 pixels wide starts at 110.
        draw_text(expected, title, (int16_t)(160 - w / 2), 20, 0, 0, 0);
        for (const PlacedText& t : texts) draw_text(expected, t.text.c_str(), (int16_t)t.x, (int16_t)t.y, 0, 0, 0);
        bool same = true;
        // The flag in both loop conditions ends the scan at the first difference, yet control
        // still reaches the call that frees the surface.
        for (int y = 0; y < 240 && same; y++)
            for (int x = from_x; x < 320 && same; x++) same = get_pixel16(screen, x, y) == get_pixel16(expected, x, y);
        SDL_FreeSurface(expected);
        return same;
    }
};

// The index in the list decides the height, so a blank line has to be passed as " " to keep the
// rows after it in place.
std::vector<PlacedText> rows_at(const std::vector<std::string>& rows, int x) {
    std::vector<PlacedText> out;
    for (size_t i = 0; i < rows.size(); i++) out.push_back({rows[i], x, row_y((int)i)});
    return out;
}

// Listed in cursor order: row 0 is the skill, 1 and 2 the volumes, 3 the record slot, 4 the name
// and 5 the way back. Other tests here use these row numbers directly.
const std::vector<std::string> OPTIONS_TEXTS = {"Skill Level",  "SFX Vol",      "Music",
                                                "Record Game:", "Change Name:", "Back"};

}  // namespace

// Pages run through the modes with easy before hard, so page 3 is the second mode's hard table.
// Numbers outside 0 to 5 get the plain title.
TEST(MenuPageTitles, HighScoreTitleNamesVariantAndSkill) {
    const struct {
        int32_t page;
        const char* title;
    } cases[] = {
        {0, "Classic Easy High Scores"},    {1, "Classic Hard High Scores"}, {2, "Arcade Easy High Scores"},
        {3, "Arcade Hard High Scores"},     {4, "Adrenaline Easy High Scores"},
        {5, "Adrenaline Hard High Scores"}, {6, "High Scores"},              {-1, "High Scores"},
    };
    for (const auto& c : cases) {
        char buffer[HIGH_SCORE_TITLE_BYTES];
        // Filled with non-zero bytes so that a title written without its terminator cannot pass by
        // luck.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_STREQ(high_score_title(buffer, sizeof buffer, c.page), c.title) << c.page;
    }
}

TEST_F(MenuPagesTest, EachPageShowsItsTitleRowsAndValues) {
    struct Case {
        const char* what;
        int32_t page;
        std::function<void()> setup;
        const char* title;
        std::vector<PlacedText> texts;
        int from_x;
    };
    // The row labels stand at column 100 and the values at column 245 on the same heights, so 37
    // at y 62 belongs to row 1, the effects volume.
    std::vector<PlacedText> options_hard = rows_at(OPTIONS_TEXTS, 100);
    for (PlacedText t : std::vector<PlacedText>{{"Hard", 245, 48}, {"37", 245, 62}, {"128", 245, 76},
                                                {"Slot 7", 245, 90}, {"ZED", 245, 104}})
        options_hard.push_back(t);
    // Only four values here: with an empty player name nothing is drawn beside the name row.
    std::vector<PlacedText> options_easy = rows_at(OPTIONS_TEXTS, 100);
    for (PlacedText t : std::vector<PlacedText>{{"Easy", 245, 48}, {"0", 245, 62}, {"5", 245, 76}, {"Slot 0", 245, 90}})
        options_easy.push_back(t);

    // Columns are score, lines and name. Numbers are padded to five digits, so 678 lines show as
    // 00678. The row at y 118 stays blank between the five places and "Back" at y 132.
    std::vector<PlacedText> scores = {
        {"12345", 100, 48}, {"00678", 150, 48}, {"ABCDEFGH", 250, 48}, {"00005", 100, 62}, {"00001", 150, 62},
        {"Z", 250, 62},     {"Back", 100, 132}, {"Left/Right for more", 100, 160},
    };
    // The two files written by the case fill places 0 and 1; places 2 to 4 must show zeros and
    // EMPTY.
    for (int row = 2; row < 5; row++)
        for (PlacedText t : std::vector<PlacedText>{{"00000", 100, row_y(row)}, {"00000", 150, row_y(row)},
                                                    {"EMPTY", 250, row_y(row)}})
            scores.push_back(t);

    // These texts come from the same array the game has, so the page comparison checks their
    // placement and not their wording. The literal comparisons at the end of the test pin the
    // wording of the fixed rows.
    std::vector<PlacedText> credits;
    for (int i = 0; i < CREDITS_ROW_COUNT; i++) credits.push_back({CREDITS_ROWS[i], 100, row_y(i)});

    // Cases with a cursor star are compared from column 90, left of the texts at 100 but clear of
    // the star. Pages without a star are compared from column 0.
    const Case cases[] = {
        {"options, hard skill and a name", STATE_OPTIONS,
         [] {
             record.skill = SKILL_HARD;
             record.sfx_volume = 37;
             record.music_volume = 128;
             record.record_slot = 7;
             snprintf(record.player_name, sizeof record.player_name, "ZED");
         },
         "Options Menu", options_hard, 90},
        {"options, easy skill and no name", STATE_OPTIONS,
         [] {
             record.skill = SKILL_EASY;
             record.sfx_volume = 0;
             record.music_volume = 5;
             record.record_slot = 0;
             record.player_name[0] = '\0';
         },
         "Options Menu", options_easy, 90},
        {"how to play", STATE_HOW_TO_PLAY, [] {}, "How to play",
         rows_at({"Your goal is to fly", "your ship as high as", "possible.", " ", "Your only weapon is",
                  "the thrust from your", "engines which will", "erode the landscape.", " ", "Good Luck!"},
                 100),
         0},
        {"credits", STATE_CREDITS, [] {}, "Credits", credits, 0},
        {"high scores with two places filled", STATE_HIGH_SCORES,
         [this] {
             // Files must be in place before load_score_table, which reads them into the table the
             // page draws. The name carries the table and the place: arh01 is the first place of
             // the arcade hard table, shown as page 3.
             game.folder.write_file("HiScore/arh01", replay_bytes(MODE_ARCADE, SKILL_HARD, 1, 12345, 678, "ABCDEFGH"));
             game.folder.write_file("HiScore/arh02", replay_bytes(MODE_ARCADE, SKILL_HARD, 1, 5, 1, "Z"));
             score_page = 3;
             load_score_table();
         },
         "Arcade Hard High Scores", scores, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        game_state = menu_page = c.page;
        menu_cursor = 0;
        EXPECT_TRUE(page_shows(c.title, c.texts, c.from_x));
    }
    // The comparison sees a missing value: the name must be there.
    menu_page = STATE_OPTIONS;
    // The easy options case left its volumes, slot and skill in the record, and the later setups
    // assign none of them, so the name is the intended difference from options_easy.
    snprintf(record.player_name, sizeof record.player_name, "ZED");
    EXPECT_FALSE(page_shows("Options Menu", options_easy, 90));

    // Fixed texts of the credits around our own lines.
    EXPECT_STREQ(CREDITS_ROWS[1], " ");
    EXPECT_STREQ(CREDITS_ROWS[4], " ");
    EXPECT_STREQ(CREDITS_ROWS[5], "Thanks to:");
    EXPECT_STREQ(CREDITS_ROWS[6], "Testers and Family");
}

TEST_F(MenuPagesTest, OurOwnTextsFitOnTheScreen) {
    auto width = [](const char* text) {
        int w = 0, h = 0;
        measure_text(text, &w, &h);
        return w;
    };
    // A text at x with width w covers columns x to x + w - 1, so a sum of exactly 320 still ends
    // on the last column, 319.
    EXPECT_LE(MENU_TEXT_X + width(MENU_FOOTER), 320) << MENU_FOOTER;
    for (int i = 0; i < CREDITS_ROW_COUNT; i++) EXPECT_LE(MENU_TEXT_X + width(CREDITS_ROWS[i]), 320) << CREDITS_ROWS[i];
    // Three columns that never run into each other, all above the screen's bottom.
    EXPECT_LE(row_y(CONTROLS_ROW_COUNT - 1) + MENU_ROW_STEP, 240);
    // The strict comparisons keep at least one empty column between neighbouring texts. The last
    // column may run right up to the screen edge, hence the looser check there.
    for (const ControlsRow& c : CONTROLS_ROWS) {
        EXPECT_LT(CONTROLS_ACTION_X + width(c.action), CONTROLS_KEY_X) << c.action;
        EXPECT_LT(CONTROLS_KEY_X + width(c.key), CONTROLS_PAD_X) << c.key;
        EXPECT_LE(CONTROLS_PAD_X + width(c.pad), 320) << c.pad;
    }
}

// Every key and pad button the controls page names does what the page says, and
// every pad button the game reads is on the page.
TEST_F(MenuPagesTest, ControlsPageTellsTheTruth) {
    // Maps an action text on the page to the input field it should set. A text with no entry here
    // is taken for a volume row, so renaming an action on the page means renaming it here as well.
    const struct {
        const char* action;
        int FrameInput::*field;  // nullptr: the volume buttons
    } actions[] = {
        {"Thrust / Choose", &FrameInput::confirm}, {"Turn left", &FrameInput::left},
        {"Turn right", &FrameInput::right},        {"Slow turn", &FrameInput::slow_turn},
        {"Blast", &FrameInput::blast},             {"Pause", &FrameInput::pause_pressed},
        {"Menu up", &FrameInput::up},              {"Menu down", &FrameInput::down},
    };
    const struct {
        const char* name;
        int sym;
    } keys[] = {{"X", SDLK_x},         {"Left", SDLK_LEFT}, {"Right", SDLK_RIGHT}, {"Z", SDLK_z},
                {"C", SDLK_c},         {"Space", SDLK_SPACE}, {"Up", SDLK_UP},     {"Down", SDLK_DOWN}};
    std::set<int> listed;
    // Row 0 is left out of the check; the rows after it must each name at least one pad button.
    for (int row = 1; row < CONTROLS_ROW_COUNT; row++) {
        const ControlsRow& c = CONTROLS_ROWS[row];
        SCOPED_TRACE(c.action);
        std::vector<int> buttons;
        // Picks button numbers out of the pad text: words that begin with a digit count and others
        // are skipped, so "L 10" would yield button 10. Two numbers have to be separated by white
        // space to be seen as two.
        std::stringstream pad(c.pad);
        std::string word;
        while (pad >> word)
            if (isdigit((unsigned char)word[0])) buttons.push_back(std::stoi(word));
        // Has to stop the test, because buttons[0] is read further down for the volume rows.
        ASSERT_FALSE(buttons.empty());
        listed.insert(buttons.begin(), buttons.end());

        int FrameInput::*field = nullptr;
        for (const auto& a : actions)
            if (strcmp(a.action, c.action) == 0) field = a.field;
        if (field) {
            for (int b : buttons) {
                // Everything is let go first, so the field can only have been set by this one
                // button.
                game.controls.clear();
                game.controls.button(b);
                EXPECT_EQ(sample_controls(true).*field, 1) << "button " << b;
            }
            // -1 marks a key name that is not in the table above, so a new key on the page fails
            // here until it is added.
            int sym = -1;
            for (const auto& k : keys)
                if (strcmp(k.name, c.key) == 0) sym = k.sym;
            ASSERT_NE(sym, -1) << c.key;
            game.controls.clear();
            game.controls.key(sym);
            EXPECT_EQ(sample_controls(true).*field, 1) << c.key;
            continue;
        }
        // The volume rows have no key: their buttons move both volumes or change the tune.
        EXPECT_STREQ(c.key, "-");
        game.controls.clear();
        // All buttons of the row are held together, because a row with two buttons describes what
        // the pair does and not what each does alone.
        for (int b : buttons) game.controls.button(b);
        // Starting at 64 leaves room both ways: one call gives 65 for the up button and 63 for the
        // down button, on both volumes. The cleared latch lets a tune change be recognised by its
        // being set.
        record.sfx_volume = record.music_volume = 64;
        music_skip_latch = 0;
        handle_volume_buttons();
        if (buttons.size() == 2) {
            EXPECT_EQ(music_skip_latch, 1) << "both buttons change the tune";
        } else {
            EXPECT_EQ(record.sfx_volume, buttons[0] == PAD_BUTTON_VOLUME_UP ? 65 : 63);
            EXPECT_EQ(record.music_volume, buttons[0] == PAD_BUTTON_VOLUME_UP ? 65 : 63);
        }
    }
    // Any button the game reads is listed.
    for (int b = 0; b < 24; b++) {
        game.controls.clear();
        game.controls.button(b);
        FrameInput in = sample_controls(true);
        // The volume buttons have no field in FrameInput, so they are recognised by their
        // constants.
        bool read = in.confirm || in.up || in.down || in.left || in.right || in.pause_pressed || in.slow_turn || in.blast ||
                    b == PAD_BUTTON_VOLUME_UP || b == PAD_BUTTON_VOLUME_DOWN;
        // Equality checks both directions: a button that is read but not listed fails, and so does
        // one that is listed but not read.
        EXPECT_EQ(read, listed.count(b) == 1) << "button " << b;
    }
}

// The press that opens a page keeps acting there until let go, and the way back
// is a menu entry to the main menu, whose own rows wait for the next press.
TEST_F(MenuPagesTest, PagesWaitForTheOpeningPressAndLeadBack) {
    // back_row is where the page's "Back" entry sits. On controls, credits and how to play it is
    // row 0, where the cursor lands on opening, so a held confirm that was not latched would leave
    // the page at once.
    const struct {
        const char* what;
        int main_row;
        int32_t page;
        int back_row;
    } cases[] = {
        {"options", 1, STATE_OPTIONS, 5},       {"controls", 2, STATE_CONTROLS, 0},
        {"high scores", 3, STATE_HIGH_SCORES, 6}, {"credits", 5, STATE_CREDITS, 0},
        {"how to play", 6, STATE_HOW_TO_PLAY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        game.controls.clear();
        game_state = menu_page = STATE_MAIN_MENU;
        input_latch = 0;
        menu_cursor = c.main_row;
        game.controls.key(SDLK_x);
        // The first of the ten frames opens the page; the other nine must do nothing although
        // confirm is still down.
        game.run_frames(10);
        EXPECT_EQ(game_state, c.page);
        EXPECT_EQ(menu_page, c.page);
        EXPECT_EQ(menu_cursor, 0);
        // Still held: down is not taken either.
        game.controls.key(SDLK_DOWN);
        game.run_frames(3);
        EXPECT_EQ(menu_cursor, 0);
        EXPECT_EQ(input_latch, 1);
        game.controls.clear();
        // One frame with nothing held is what clears the latch. Without it the confirm below would
        // be ignored.
        run_frame();
        EXPECT_EQ(input_latch, 0);

        menu_cursor = c.back_row;
        // Silences the channels so that a sound playing after the next frame must come from this
        // press.
        Mix_HaltChannel(-1);
        game.controls.key(SDLK_x);
        run_frame();
        EXPECT_EQ(game_state, STATE_MAIN_MENU);
        EXPECT_EQ(menu_page, STATE_MAIN_MENU);
        EXPECT_EQ(menu_cursor, 0);
        EXPECT_EQ(input_latch, 1);
        EXPECT_GE(Mix_Playing(-1), 1) << "the entry beep";
        // Held on into the main menu: "Start Game" waits.
        game.run_frames(10);
        EXPECT_EQ(game_state, STATE_MAIN_MENU);
    }
}

TEST_F(MenuPagesTest, OptionsRowsActWhileHeldAndTheSlotOncePerPress) {
    struct Case {
        const char* what;
        int row;
        int key;
        int frames;
        // Volumes and skill must act whether the latch is set or not, while the slot must act only
        // when it is clear and must then set it.
        int latch;  // input_latch when the hold begins
        int start;
        int expected;
    };
    // A volume moves by one per frame: 64 plus 63 frames is 127, 64 frames reach 128, and 90
    // frames stay there. The slot moves once however long the key is held, so 30 frames turn 4
    // into 5.
    const Case cases[] = {
        {"sfx up 63 frames", 1, SDLK_RIGHT, 63, 0, 64, 127},
        {"sfx up to 128 in 64 frames", 1, SDLK_RIGHT, 64, 0, 64, 128},
        {"sfx stops at 128", 1, SDLK_RIGHT, 90, 0, 64, 128},
        {"sfx acts with the latch set", 1, SDLK_RIGHT, 5, 1, 64, 69},
        {"sfx down to 0", 1, SDLK_LEFT, 20, 0, 10, 0},
        {"music down one a frame", 2, SDLK_LEFT, 10, 0, 64, 54},
        {"music up", 2, SDLK_RIGHT, 3, 1, 126, 128},
        {"skill hard", 0, SDLK_RIGHT, 1, 1, SKILL_EASY, SKILL_HARD},
        {"skill easy", 0, SDLK_LEFT, 1, 0, SKILL_HARD, SKILL_EASY},
        {"slot up once per press", 3, SDLK_RIGHT, 30, 0, 4, 5},
        {"slot down once per press", 3, SDLK_LEFT, 30, 0, 4, 3},
        {"slot stops at 9", 3, SDLK_RIGHT, 1, 0, 9, 9},
        {"slot stops at 0", 3, SDLK_LEFT, 1, 0, 0, 0},
        {"slot waits for the latch", 3, SDLK_RIGHT, 5, 1, 4, 4},
        {"change name row ignores left", 4, SDLK_LEFT, 5, 0, 0, 0},
    };
    auto value = [](int row) -> int {
        switch (row) {
        case 0: return record.skill;
        case 1: return record.sfx_volume;
        case 2: return record.music_volume;
        case 3: return record.record_slot;
        default: return 0;
        }
    };
    open_from_main(1);
    ASSERT_EQ(game_state, STATE_OPTIONS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        game.controls.clear();
        // Known values go into the whole record first, then the tested row gets its start value,
        // so nothing is carried over from the previous case.
        record.skill = SKILL_EASY;
        record.sfx_volume = record.music_volume = 64;
        record.record_slot = 0;
        switch (c.row) {
        case 0: record.skill = c.start; break;
        case 1: record.sfx_volume = (int16_t)c.start; break;
        case 2: record.music_volume = (int16_t)c.start; break;
        case 3: record.record_slot = c.start; break;
        default: break;
        }
        menu_cursor = c.row;
        // Set just before the key goes down, since a frame run in between could change the latch.
        input_latch = c.latch;
        game.controls.key(c.key);
        game.run_frames(c.frames);
        EXPECT_EQ(value(c.row), c.expected);
        EXPECT_EQ(menu_cursor, c.row);
        EXPECT_EQ(game_state, STATE_OPTIONS);
        // Volumes are heard as they change.
        if (c.row == 1 && c.start != c.expected) {
            // A volume of -1 asks SDL_mixer for the current setting without changing it. This
            // shows that the new value reached the mixer and not just the record.
            EXPECT_EQ(Mix_VolumeChunk(sound_chunks[SOUND_BEEP1], -1), c.expected);
        }
        if (c.row == 2) {
            // Here too -1 only reads the music volume.
            EXPECT_EQ(Mix_VolumeMusic(-1), c.expected);
        }
        game.controls.clear();
        run_frame();
    }
    // Separate presses move the slot one each.
    menu_cursor = 3;
    record.record_slot = 2;
    // Each press is held for four frames and then let go, so it counts once: 2 becomes 5 after
    // three presses.
    for (int i = 0; i < 3; i++) press(SDLK_RIGHT, 4);
    EXPECT_EQ(record.record_slot, 5);
}

TEST_F(MenuPagesTest, CursorWrapsAndSkipsTheBlankScoreRow) {
    // The options page has rows 0 to 5. The score page has places 0 to 4, a blank row 5 and "Back"
    // on 6, so down from 4 lands on 6 and up from 6 lands on 4.
    const struct {
        int32_t page;
        int from;
        int key;
        int to;
    } cases[] = {
        {STATE_OPTIONS, 0, SDLK_UP, 5},     {STATE_OPTIONS, 5, SDLK_DOWN, 0},     {STATE_OPTIONS, 2, SDLK_DOWN, 3},
        {STATE_HIGH_SCORES, 4, SDLK_DOWN, 6}, {STATE_HIGH_SCORES, 0, SDLK_UP, 6}, {STATE_HIGH_SCORES, 6, SDLK_UP, 4},
        {STATE_HIGH_SCORES, 6, SDLK_DOWN, 0}, {STATE_HIGH_SCORES, 2, SDLK_UP, 1}, {STATE_HIGH_SCORES, 3, SDLK_DOWN, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " from " << c.from << " key " << c.key);
        game.controls.clear();
        game_state = menu_page = c.page;
        menu_cursor = c.from;
        input_latch = 0;
        Mix_HaltChannel(-1);
        game.controls.key(c.key);
        game.run_frames(5);  // held: one move
        EXPECT_EQ(menu_cursor, c.to);
        EXPECT_EQ(input_latch, 1);
        EXPECT_GE(Mix_Playing(-1), 1) << "the move beep";
    }
}

TEST_F(MenuPagesTest, ScorePagesStopAtBothEndsAndReloadTheTable) {
    // Three tables get a first place with a different score, so row 0 tells which table is loaded:
    // 111 for page 0, 222 for page 1 and 666 for page 5.
    game.folder.write_file("HiScore/cle01", replay_bytes(MODE_CLASSIC, SKILL_EASY, 1, 111));
    game.folder.write_file("HiScore/clh01", replay_bytes(MODE_CLASSIC, SKILL_HARD, 1, 222));
    game.folder.write_file("HiScore/adh01", replay_bytes(MODE_ADRENALINE, SKILL_HARD, 1, 666));
    open_from_main(3);
    ASSERT_EQ(game_state, STATE_HIGH_SCORES);
    ASSERT_EQ(score_page, 0);
    EXPECT_EQ(score_table.rows[0].score, 111u);

    press(SDLK_LEFT);
    EXPECT_EQ(score_page, 0);
    Mix_HaltChannel(-1);
    press(SDLK_RIGHT, 20);  // held: one page
    EXPECT_EQ(score_page, 1);
    EXPECT_EQ(score_table.rows[0].score, 222u);
    EXPECT_EQ(Mix_Playing(-1), 0) << "page changes are silent";
    // Four presses would reach page 5 from page 1; the other four check that it stops there
    // instead of wrapping to 0.
    for (int i = 0; i < 8; i++) press(SDLK_RIGHT);
    EXPECT_EQ(score_page, 5);
    EXPECT_EQ(score_table.rows[0].score, 666u);
    for (int i = 0; i < 8; i++) press(SDLK_LEFT);
    EXPECT_EQ(score_page, 0);
    EXPECT_EQ(menu_cursor, 0);
    EXPECT_EQ(game_state, STATE_HIGH_SCORES);

    // The pause control leaves for the main menu.
    press(SDLK_SPACE);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(menu_cursor, 0);
}

TEST_F(MenuPagesTest, ChangeNameOpensTheKeyboardFromItsFirstKey) {
    open_from_main(1);
    ASSERT_EQ(game_state, STATE_OPTIONS);
    // Leftovers from an earlier visit to the keyboard; opening it must set both back to 0.
    key_cursor = 17;
    name_length = 3;
    for (int row = 0; row < 4; row++) {
        menu_cursor = row;
        press(SDLK_x);
        EXPECT_EQ(game_state, STATE_OPTIONS) << "row " << row << " ignores confirm";
    }
    menu_cursor = 4;
    // The key is held by hand because press ends with a released frame, which would clear the
    // latch checked below.
    game.controls.key(SDLK_x);
    run_frame();
    EXPECT_EQ(game_state, STATE_NAME_ENTRY);
    EXPECT_EQ(menu_page, STATE_NAME_ENTRY);
    EXPECT_EQ(key_cursor, 0);
    EXPECT_EQ(name_length, 0);
    EXPECT_EQ(input_latch, 1);
}

// Confirm on "Replay Game" or on a high score place plays the file when it is a
// playable replay; otherwise nothing at all happens.
TEST_F(MenuPagesTest, MenuReplaysStartOnlyFromPlayableFiles) {
    const std::string good = replay_bytes(MODE_ADRENALINE, SKILL_HARD, 77);
    // A start needs a readable header and, for a score place, a mode and skill that match the
    // table. The last case is a sound replay of arcade mode stored in an adrenaline table, and it
    // is refused.
    const struct {
        const char* what;
        int32_t page;
        const char* file;   // written before the confirm, if not null
        std::string bytes;
        bool starts;
    } cases[] = {
        {"slot with a replay", STATE_MAIN_MENU, "replay3", good, true},
        {"empty slot", STATE_MAIN_MENU, nullptr, "", false},
        {"slot with garbage", STATE_MAIN_MENU, "replay3", std::string(200, '\x7f'), false},
        {"slot with a short header", STATE_MAIN_MENU, "replay3", good.substr(0, 40), false},
        {"high score place with a replay", STATE_HIGH_SCORES, "HiScore/adh02", good, true},
        {"empty high score place", STATE_HIGH_SCORES, nullptr, "", false},
        {"high score place with garbage", STATE_HIGH_SCORES, "HiScore/adh02", std::string(60, '\x01'), false},
        {"high score place with another table's replay", STATE_HIGH_SCORES, "HiScore/adh02",
         replay_bytes(MODE_ARCADE, SKILL_HARD, 77), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so a file from one case cannot fill the slot of the next.
        TempFolder folder;
        folder.link_media();
        // Puts something in HiScore in the cases that write no score file, so an empty place is
        // tested with the folder present.
        folder.write_file("HiScore/keep", "");
        if (c.file) folder.write_file(c.file, c.bytes);
        game.controls.clear();
        // Mode and skill differ from those in the replay, so a start is visible in both. The
        // player's own skill must then be found in saved_skill.
        record.play_mode = PLAY_LIVE;
        record.mode = MODE_CLASSIC;
        record.skill = SKILL_EASY;
        game_state = menu_page = c.page;
        input_latch = 0;
        idle_frames = 500;
        // With these values the main menu points at replay3, and the score page at HiScore/adh02:
        // page 5 is adrenaline hard and cursor row 1 is the second place.
        replay_slot = 3;
        score_page = 5;
        menu_cursor = c.page == STATE_MAIN_MENU ? 4 : 1;
        Mix_HaltChannel(-1);
        game.controls.key(SDLK_x);
        run_frame();
        if (c.starts) {
            EXPECT_EQ(game_state, STATE_PLAYING);
            EXPECT_EQ(record.play_mode, PLAY_REPLAY);
            EXPECT_EQ(record.mode, MODE_ADRENALINE);
            EXPECT_EQ(record.skill, SKILL_HARD);
            EXPECT_EQ(saved_skill, SKILL_EASY);
            EXPECT_STREQ(replay_path, c.file);
            EXPECT_EQ(input_latch, 1);
            if (c.page == STATE_MAIN_MENU) {
                EXPECT_EQ(idle_frames, IDLE_FRAMES);
            }
            // End the replay the player's way before the next case.
            game.controls.clear();
            // The confirm that started the replay left the latch set. A frame with nothing held
            // clears it before the pause key is pressed to leave.
            run_frame();
            game.controls.key(SDLK_SPACE);
            game.run_frames(2);
            ASSERT_EQ(game_state, STATE_MAIN_MENU);
        } else {
            EXPECT_EQ(game_state, c.page);
            EXPECT_EQ(record.play_mode, PLAY_LIVE);
            // The latch stays clear although x is still down: a refused confirm does not use up
            // the press.
            EXPECT_EQ(input_latch, 0);
            EXPECT_EQ(Mix_Playing(-1), 0) << "no sound";
            if (c.page == STATE_MAIN_MENU) {
                // The countdown just goes on, from 500 to 499, where an accepted confirm would
                // have reset it to IDLE_FRAMES.
                EXPECT_EQ(idle_frames, 499);
            }
        }
        game.controls.clear();
        run_frame();
    }
}

// Left untouched, the main and start menus play a random slot's replay on the
// 1001st frame, when that slot holds one.
TEST_F(MenuPagesTest, AttractShowPlaysTheDrawnSlot) {
    const struct {
        const char* what;
        int32_t page;
        bool drawn_slot_filled;
    } cases[] = {
        {"main menu, slot filled", STATE_MAIN_MENU, true},
        {"main menu, slot empty", STATE_MAIN_MENU, false},
        {"start menu, slot filled", STATE_START_MENU, true},
        {"start menu, slot empty", STATE_START_MENU, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.link_media();
        // All ten slots are filled, so the draw finds a replay whichever number comes up.
        for (int slot = 0; slot < 10; slot++) {
            char name[16];
            snprintf(name, sizeof name, "replay%d", slot);
            folder.write_file(name, replay_bytes(MODE_ARCADE, SKILL_EASY, 100 + slot));
        }
        game.controls.clear();
        record.play_mode = PLAY_LIVE;
        game_state = menu_page = c.page;
        menu_cursor = 0;
        input_latch = 0;
        idle_frames = IDLE_FRAMES;
        // Uses up the countdown exactly: it stands at 0 and the page is still showing. The replay
        // is tried on the following frame.
        game.run_frames(IDLE_FRAMES);
        ASSERT_EQ(game_state, c.page);
        ASSERT_EQ(idle_frames, 0);

        // Learns the coming slot by drawing it early and then putting the generator back, so the
        // game's own draw gives the same number. This holds only while nothing else in that frame
        // draws from misc_random before the slot is chosen.
        MiscRandomState saved = misc_random_state;
        int drawn = misc_random(0, 9);
        misc_random_state = saved;
        char drawn_path[16];
        snprintf(drawn_path, sizeof drawn_path, "replay%d", drawn);
        if (!c.drawn_slot_filled) {
            // Only the drawn slot is emptied and the other nine keep their replays, so the test
            // also shows that the game does not go looking for another slot.
            ASSERT_EQ(remove(drawn_path), 0);
        }

        run_frame();
        // The countdown starts over whether or not a replay was found, so an empty slot means
        // another full wait and not a new draw on the next frame.
        EXPECT_EQ(idle_frames, IDLE_FRAMES);
        if (c.drawn_slot_filled) {
            EXPECT_EQ(game_state, STATE_PLAYING);
            EXPECT_EQ(record.play_mode, PLAY_REPLAY);
            EXPECT_EQ(record.mode, MODE_ARCADE);
            EXPECT_STREQ(replay_path, drawn_path);
            game.controls.key(SDLK_SPACE);
            game.run_frames(2);
            ASSERT_EQ(game_state, STATE_MAIN_MENU);
        } else {
            EXPECT_EQ(game_state, c.page);
            EXPECT_EQ(record.play_mode, PLAY_LIVE);
        }
    }
}
