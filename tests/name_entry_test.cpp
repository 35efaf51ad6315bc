// Name entry: the keyboard's cursor rules, typing and deleting, leaving, the
// latch, and the drawing of the page with its key highlight.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "app/states.h"
#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "particles/particles.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {

FrameInput none() { return FrameInput{}; }
FrameInput with(int FrameInput::*control) {
    FrameInput in{};
    in.*control = 1;
    return in;
}

// The options menu's way in: state set, cursor and letter count 0, name kept.
void enter_screen(const char* old_name) {
    game_state = STATE_NAME_ENTRY;
    menu_page = STATE_NAME_ENTRY;
    key_cursor = 0;
    name_length = 0;
    input_latch = 0;
    memset(record.player_name, 0, sizeof record.player_name);
    strcpy(record.player_name, old_name);
}

// One press: a frame with the control held, then a frame with nothing held.
void press(const FrameInput& in) {
    update_name_entry(in);
    update_name_entry(none());
}

void type_key(int key) {
    key_cursor = key;
    press(with(&FrameInput::confirm));
}

std::string name() { return std::string(record.player_name); }

}  // namespace

TEST(NameEntry, CursorMovesByKeyAndRowWithoutWrapping) {
    struct Case {
        int from;
        int FrameInput::*control;
        int to;
    };
    const Case cases[] = {
        {5, &FrameInput::left, 4},    {5, &FrameInput::right, 6},  {5, &FrameInput::down, 15},
        {25, &FrameInput::up, 15},    {19, &FrameInput::down, 29}, {28, &FrameInput::right, 29},
        {10, &FrameInput::up, 0},     {20, &FrameInput::right, 21},
        // Row starts (A, K, U) and row ends (J, T, OK) stop the cursor.
        {0, &FrameInput::left, 0},    {10, &FrameInput::left, 10}, {20, &FrameInput::left, 20},
        {9, &FrameInput::right, 9},   {19, &FrameInput::right, 19}, {29, &FrameInput::right, 29},
        // The top row does not go up, the bottom row does not go down.
        {0, &FrameInput::up, 0},      {9, &FrameInput::up, 9},     {20, &FrameInput::down, 20},
        {29, &FrameInput::down, 29},
    };
    for (const Case& c : cases) {
        enter_screen("");
        key_cursor = c.from;
        update_name_entry(with(c.control));
        EXPECT_EQ(key_cursor, c.to) << "from " << c.from;
        EXPECT_EQ(game_state, STATE_NAME_ENTRY);
    }

    // Left held with the latch clear hides right, even where left cannot move.
    for (int from : {0, 5}) {
        enter_screen("");
        key_cursor = from;
        FrameInput both = with(&FrameInput::left);
        both.right = 1;
        update_name_entry(both);
        EXPECT_EQ(key_cursor, from == 0 ? 0 : 4);
    }
}

TEST(NameEntry, OneActionPerPressThroughTheLatch) {
    enter_screen("");
    key_cursor = 3;
    for (int i = 0; i < 5; i++) update_name_entry(with(&FrameInput::right));
    EXPECT_EQ(key_cursor, 4);
    EXPECT_EQ(input_latch, 1);
    update_name_entry(none());
    EXPECT_EQ(input_latch, 0);
    press(with(&FrameInput::right));
    EXPECT_EQ(key_cursor, 5);

    // Several controls in one frame: only the first in order acts.
    FrameInput many = with(&FrameInput::right);
    many.down = 1;
    many.confirm = 1;
    update_name_entry(many);
    EXPECT_EQ(key_cursor, 6);
    EXPECT_EQ(name(), "");
    update_name_entry(with(&FrameInput::down));  // the latch still holds
    EXPECT_EQ(key_cursor, 6);

    // The press that opened the screen keeps acting as held: nothing fires until
    // every watched control has been let go once.
    enter_screen("OLD");
    input_latch = 1;
    for (int i = 0; i < 3; i++) update_name_entry(with(&FrameInput::confirm));
    EXPECT_EQ(name(), "OLD");
    for (int FrameInput::*watched : {&FrameInput::up, &FrameInput::down, &FrameInput::confirm, &FrameInput::left,
                                     &FrameInput::right, &FrameInput::pause_pressed}) {
        input_latch = 1;
        key_cursor = 0;
        update_name_entry(with(watched));
        EXPECT_EQ(input_latch, 1);
    }
    // Controls the screen does not watch do not keep the latch.
    FrameInput other{};
    other.slow_turn = 1;
    other.blast = 1;
    update_name_entry(other);
    EXPECT_EQ(input_latch, 0);
}

TEST(NameEntry, TypingReplacesTheOldNameAndStopsAtEightLetters) {
    enter_screen("ABCDEFGH");
    // The old name stays until the first letter, which starts a new one.
    EXPECT_EQ(name(), "ABCDEFGH");
    type_key(10);  // K
    EXPECT_EQ(name(), "K");
    EXPECT_EQ(name_length, 1);

    for (int key : {20, 26, 27, 25, 0, 9, 19}) type_key(key);  // U - space Z A J T
    EXPECT_EQ(name(), "KU- ZAJT");
    EXPECT_EQ(name_length, 8);

    // A ninth letter does nothing; delete still works, and then typing again.
    type_key(1);
    EXPECT_EQ(name(), "KU- ZAJT");
    EXPECT_EQ(name_length, 8);
    type_key(KEY_DELETE);
    EXPECT_EQ(name(), "KU- ZAJ");
    EXPECT_EQ(name_length, 7);
    type_key(2);
    EXPECT_EQ(name(), "KU- ZAJC");
    EXPECT_EQ(record.player_name[8], '\0');

    // Deleting every letter of this visit leaves an empty name, then stops.
    for (int i = 0; i < 10; i++) type_key(KEY_DELETE);
    EXPECT_EQ(name(), "");
    EXPECT_EQ(name_length, 0);
}

TEST(NameEntry, DeleteCannotReachTheOldName) {
    enter_screen("OLDNAME");
    type_key(KEY_DELETE);
    EXPECT_EQ(name(), "OLDNAME");
    EXPECT_EQ(name_length, 0);

    // After two letters, two deletes empty the name and a third does nothing.
    type_key(23);  // X
    type_key(24);  // Y
    EXPECT_EQ(name(), "XY");
    type_key(KEY_DELETE);
    EXPECT_EQ(name(), "X");
    type_key(KEY_DELETE);
    type_key(KEY_DELETE);
    EXPECT_EQ(name(), "");
    EXPECT_EQ(name_length, 0);
}

TEST(NameEntry, SpelledWithTheCursorAlone) {
    enter_screen("PREVIOUS");
    // B: right; R: down, right x6 (B -> L -> R); OK: down, right x2.
    press(with(&FrameInput::right));
    press(with(&FrameInput::confirm));
    press(with(&FrameInput::down));
    for (int i = 0; i < 6; i++) press(with(&FrameInput::right));
    press(with(&FrameInput::confirm));
    EXPECT_EQ(name(), "BR");
    press(with(&FrameInput::down));
    EXPECT_EQ(key_cursor, 27);
    press(with(&FrameInput::right));
    press(with(&FrameInput::right));
    EXPECT_EQ(key_cursor, KEY_OK);
    update_name_entry(with(&FrameInput::confirm));
    EXPECT_EQ(game_state, STATE_OPTIONS);
    EXPECT_EQ(menu_page, STATE_OPTIONS);
    EXPECT_EQ(menu_cursor, 0);
    EXPECT_EQ(input_latch, 1);
    EXPECT_EQ(name(), "BR");
}

TEST(NameEntry, PauseControlLeavesForTheMainMenuKeepingTypedLetters) {
    enter_screen("LONGNAME");
    type_key(15);  // P
    type_key(16);  // Q
    key_cursor = 7;
    uint64_t draws = game_random_draws;
    FrameInput pause_and_more = with(&FrameInput::pause_pressed);
    pause_and_more.confirm = 1;
    pause_and_more.left = 1;
    update_name_entry(pause_and_more);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(menu_page, STATE_MAIN_MENU);
    EXPECT_EQ(input_latch, 1);
    EXPECT_EQ(key_cursor, 7);  // nothing else acted in that frame
    EXPECT_EQ(name(), "PQ");
    // The screen throws no sparks: nothing drew from the game generator.
    EXPECT_EQ(game_random_draws, draws);
}

// Out-of-range globals (never set so by the game) must not index past the name.
TEST(NameEntry, StrayCountsAreBroughtBackIntoRange) {
    enter_screen("ABCDEFGH");
    name_length = 40;
    type_key(3);
    EXPECT_EQ(name_length, 8);
    EXPECT_EQ(name(), "ABCDEFGH");
    name_length = -3;
    key_cursor = 99;
    press(with(&FrameInput::confirm));  // clamped to OK
    EXPECT_EQ(game_state, STATE_OPTIONS);
    EXPECT_EQ(name_length, 0);
}

class NameEntryScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        grey = (uint16_t)SDL_MapRGB(screen->format, 128, 128, 128);
        red = (uint16_t)SDL_MapRGB(screen->format, 255, 0, 0);
        enter_screen("");
    }
    void draw_on_grey() {
        SDL_FillRect(screen, nullptr, grey);
        draw_name_entry_page();
    }
    // Pixels in a rectangle (inclusive) that differ from the grey background.
    int marked(int x0, int y0, int x1, int y1) {
        int n = 0;
        SDL_LockSurface(screen);
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                if (get_pixel16(screen, x, y) != grey) n++;
        SDL_UnlockSurface(screen);
        return n;
    }
    int count_red() {
        int n = 0;
        SDL_LockSurface(screen);
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++)
                if (get_pixel16(screen, x, y) == red) n++;
        SDL_UnlockSurface(screen);
        return n;
    }
    bool is_red(int x, int y) {
        SDL_LockSurface(screen);
        bool r = get_pixel16(screen, x, y) == red;
        SDL_UnlockSurface(screen);
        return r;
    }
    GameFixture game;
    uint16_t grey = 0, red = 0;
};

TEST_F(NameEntryScreen, KeyImagesAreDrawnInTheirCellsWithWhiteTransparent) {
    ASSERT_NE(key_back_image, nullptr);
    ASSERT_NE(key_ok_image, nullptr);
    const uint32_t white = SDL_MapRGB(screen->format, 255, 255, 255);
    for (SDL_Surface* image : {key_back_image, key_ok_image}) {
        EXPECT_TRUE(image->flags & SDL_SRCCOLORKEY);
        EXPECT_EQ(image->format->colorkey, white);
    }
    draw_on_grey();
    struct Cell {
        const char* file;
        int x, y;
    };
    for (const Cell& cell : {Cell{"Images/keyback.bmp", 208, 191}, Cell{"Images/keyok.bmp", 224, 191}}) {
        SDL_Surface* plain = load_display_bmp(cell.file);
        ASSERT_NE(plain, nullptr);
        int shown = 0;
        SDL_LockSurface(plain);
        SDL_LockSurface(screen);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                uint16_t source = get_pixel16(plain, x, y);
                uint16_t expected = source == white ? grey : source;
                EXPECT_EQ(get_pixel16(screen, cell.x + x, cell.y + y), expected) << cell.file << " " << x << "," << y;
                if (source != white) shown++;
            }
        SDL_UnlockSurface(screen);
        SDL_UnlockSurface(plain);
        SDL_FreeSurface(plain);
        EXPECT_GT(shown, 0) << cell.file;
    }
}

TEST_F(NameEntryScreen, TitleNameAndLettersSitWhereTheyBelong) {
    strcpy(record.player_name, "OLD");
    draw_on_grey();
    // The title is centred on the screen, below y 20.
    int min_x = 320, max_x = -1;
    SDL_LockSurface(screen);
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 320; x++)
            if (get_pixel16(screen, x, y) != grey) {
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                EXPECT_GE(y, 20);
            }
    SDL_UnlockSurface(screen);
    ASSERT_GT(max_x, min_x);
    EXPECT_NEAR((min_x + max_x) / 2.0, 160.0, 3.0);

    EXPECT_GT(marked(120, 76, 180, 95), 0);
    EXPECT_EQ(marked(0, 60, 119, 150), 0);  // the name starts at x 120

    // Each letter inside its own 16-pixel cell; the space key shows nothing.
    for (int k = 0; k < KEY_DELETE; k++) {
        int x = KEYBOARD_X + KEY_TABLE[k].x, y = KEYBOARD_Y + KEY_TABLE[k].y;
        if (KEY_TABLE[k].character == ' ')
            EXPECT_EQ(marked(x + 1, y + 1, x + 15, y + 15), 0);
        else
            EXPECT_GT(marked(x + 1, y + 1, x + 14, y + 14), 0) << (char)KEY_TABLE[k].character;
    }

    // An empty name draws nothing.
    record.player_name[0] = '\0';
    draw_on_grey();
    EXPECT_EQ(marked(0, 60, 319, 150), 0);
}

TEST_F(NameEntryScreen, HighlightIsASeventeenPixelSquareOnTheCursorKey) {
    key_cursor = KEY_OK;
    draw_on_grey();
    EXPECT_EQ(count_red(), 64);
    for (auto p : {std::pair{224, 191}, {240, 191}, {224, 207}, {240, 207}, {232, 191}, {224, 199}, {240, 199},
                   {232, 207}})
        EXPECT_TRUE(is_red(p.first, p.second)) << p.first << "," << p.second;
    for (auto p : {std::pair{223, 191}, {241, 191}, {224, 190}, {240, 208}, {225, 192}})
        EXPECT_FALSE(is_red(p.first, p.second)) << p.first << "," << p.second;

    // The irregular steps: G is at 95, H at 112.
    for (int key : {6, 7, 17}) {
        key_cursor = key;
        draw_on_grey();
        int x0 = KEYBOARD_X + KEY_TABLE[key].x, y0 = KEYBOARD_Y + KEY_TABLE[key].y;
        EXPECT_EQ(count_red(), 64) << key;
        EXPECT_TRUE(is_red(x0, y0) && is_red(x0 + 16, y0 + 16)) << key;
    }
}

TEST_F(NameEntryScreen, OnlyLeavingTheScreenBeeps) {
    ASSERT_EQ(audio_enabled, 1);
    type_key(4);
    type_key(KEY_DELETE);
    EXPECT_EQ(Mix_Playing(-1), 0);
    key_cursor = KEY_OK;
    update_name_entry(with(&FrameInput::confirm));
    EXPECT_EQ(game_state, STATE_OPTIONS);
    EXPECT_EQ(Mix_Playing(-1), 1);
}

TEST(NameEntryImages, MissingImageLeavesTheCellEmptyAndTheKeyWorking) {
    TempFolder folder;
    folder.link_media();
    folder.copy_media_folder("Images");
    ASSERT_EQ(unlink("Images/keyok.bmp"), 0);
    ASSERT_EQ(start_game_here(), 0);
    EXPECT_NE(key_back_image, nullptr);
    EXPECT_EQ(key_ok_image, nullptr);
    uint16_t grey = (uint16_t)SDL_MapRGB(screen->format, 128, 128, 128);
    SDL_FillRect(screen, nullptr, grey);
    enter_screen("");
    draw_keyboard();
    int changed = 0;
    SDL_LockSurface(screen);
    for (int y = 191; y < 207; y++)
        for (int x = 224; x < 240; x++)
            if (get_pixel16(screen, x, y) != grey) changed++;
    SDL_UnlockSurface(screen);
    EXPECT_EQ(changed, 0);
    key_cursor = KEY_OK;
    update_name_entry(with(&FrameInput::confirm));
    EXPECT_EQ(game_state, STATE_OPTIONS);
    stop_game();
}
