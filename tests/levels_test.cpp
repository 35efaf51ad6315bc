// Level style files: the line reader, the folder scan, the parser and its messages,
// and the choice of backgrounds and colours, including broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/startup.h"
#include "core/config_line.h"
#include "core/record.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"

namespace fs = std::filesystem;

namespace {

// Puts brackets round each line returned, so the expected strings show where one ends and whether
// its newline was kept.
std::string lines_of(const char* text) {
    TempFolder folder;
    folder.write_file("f.cfg", text);
    FILE* f = fopen("f.cfg", "r");
    std::string out;
    char buffer[256];
    // With a size of 255 the reader returns at most 254 characters at a time, and null at the end
    // of the file.
    while (char* line = read_config_line(buffer, 255, f)) {
        out += "[";
        out += line;
        out += "]";
    }
    fclose(f);
    return out;
}

// Uses the screen's format, so it works only after the game has started.
uint16_t rgb(int r, int g, int b) { return (uint16_t)SDL_MapRGB(screen->format, r, g, b); }

// Parse a style file written into the current folder; returns the result and the printed text.
int parse(const std::string& text, std::string* printed) {
    FILE* f = fopen("bscript_test.lev", "w");
    // Written by size and not as a C string, so style texts containing NUL bytes reach the parser
    // whole.
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // Begins before the load, because the messages are part of what is tested. The parsed lists
    // themselves are left in the global level_style.
    testing::internal::CaptureStdout();
    int ok = load_level_style("bscript_test.lev");
    *printed = testing::internal::GetCapturedStdout();
    return ok;
}

}  // namespace

TEST(ConfigLines, SkipsBlanksAndCommentsAndKeepsTheNewline) {
    // Leading blanks are stripped, but blanks within a line stay. The last line has no newline in
    // the file and is returned without one.
    EXPECT_EQ(lines_of("# one\n# two\n\n   \n  # indented comment\nname.bmp\n\t 2 x\nlast"),
              "[name.bmp\n][2 x\n][last]");
    EXPECT_EQ(lines_of(""), "");
    EXPECT_EQ(lines_of("\n\n# only comments\n"), "");
    // A line longer than 254 characters is read as several lines.
    std::string long_line(600, 'a');
    // 600 letters and a newline come back as 254, 254 and then 92 letters with the newline.
    EXPECT_EQ(lines_of((long_line + "\n").c_str()), "[" + long_line.substr(0, 254) + "][" + long_line.substr(254, 254) +
                                                         "][" + long_line.substr(508) + "\n]");
}

TEST(LevelStyles, ParserReadsPairsAndShipColours) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    std::string out;
    ASSERT_EQ(parse("# a style\n# more\n# and more\n\nsky.bmp trailing words\n2\n0 0 255 255 255 255\n"
                    "  256 -1 300 1 2 3\n1\n255 0 0\n",
                    &out),
              1);
    // Only the first word is the file name, while the message below repeats the whole line.
    EXPECT_STREQ(level_style.background_name, "sky.bmp");
    EXPECT_EQ(out, "Background Image: sky.bmp trailing words\nnumber of colours: 2\n");
    ASSERT_EQ(level_style.colour_pair_count, 2);
    // The first three numbers of a line are the edge colour and the last three the fill colour.
    EXPECT_EQ(level_style.edge_colours[0], rgb(0, 0, 255));
    EXPECT_EQ(level_style.fill_colours[0], rgb(255, 255, 255));
    // Components wrap to their low 8 bits: 256 is 0, -1 is 255, 300 is 44.
    EXPECT_EQ(level_style.edge_colours[1], rgb(0, 255, 44));
    // So dark that the screen's format makes it empty space: rock takes the next value.
    ASSERT_EQ(rgb(1, 2, 3), 0);
    EXPECT_EQ(level_style.fill_colours[1], 1);
    ASSERT_EQ(level_style.ship_colour_count, 1);
    EXPECT_EQ(level_style.ship_colours[0], rgb(255, 0, 0));
}

// A failure among the pairs throws away even those already read: two promised and one given leaves
// none. A failure in the ship colours keeps the pairs but leaves no ship colour. The count of
// 2000000000 must simply run out of lines.
TEST(LevelStyles, ErrorsPrintTheirMessageAndLeaveListsEmpty) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    struct Case {
        const char* text;
        const char* message;
        int pairs;
    } cases[] = {
        {"", "(invalid background filename).", 0},
        {"# nothing but a comment\n", "(invalid background filename).", 0},
        {"a.bmp\n", "(invalid foreground colour number).", 0},
        {"a.bmp\n2\n1 2 3 4 5 6\n", "(invalid colour pair triplet).", 0},
        {"a.bmp\n2000000000\n1 2 3 4 5 6\n7 8 9 1 2 3\n", "(invalid colour pair triplet).", 0},
        {"a.bmp\n1\n1 2 3 4 5 6\n", "(invalid ship colour num).", 1},
        {"a.bmp\n1\n1 2 3 4 5 6\n3\n1 1 1\n", "(invalid colour triplet).", 1},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(parse(c.text, &out), 0) << c.text;
        std::string expected = std::string("LEV file error with file bscript_test.lev ") + c.message;
        EXPECT_NE(out.find(expected), std::string::npos) << "got: " << out;
        // Compares the end of the output, so nothing may follow the message.
        EXPECT_EQ(out.substr(out.size() - expected.size()), expected) << "message ends the output without a newline";
        EXPECT_EQ(level_style.colour_pair_count, c.pairs) << c.text;
        EXPECT_EQ((int)level_style.edge_colours.size(), c.pairs);
        EXPECT_EQ(level_style.ship_colour_count, 0);
    }
    // Called directly because parse() would create the file.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_level_style("missing.lev"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open LEV file missing.lev.");
}

TEST(LevelStyles, OddNumbersAndHugeLinesAreSafe) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    std::string out;
    // Negative counts give empty lists; non-numbers count as 0; missing numbers are 0.
    EXPECT_EQ(parse("a.bmp\n-5\n-1\n", &out), 1);
    EXPECT_EQ(level_style.colour_pair_count, 0);
    EXPECT_EQ(level_style.ship_colour_count, 0);
    EXPECT_EQ(parse("a.bmp\nlots\nnone\n", &out), 1);
    EXPECT_EQ(level_style.colour_pair_count, 0);
    // The words count as 0 and the 7 is too dark to survive the screen's format, so both colours
    // would be 0 and become 1. The ship count is far beyond an int and no ship line follows, so
    // the parse fails, but the pair stays.
    EXPECT_EQ(parse("a.bmp\n1\nred green 7\n99999999999999999999\n", &out), 0);
    EXPECT_EQ(level_style.edge_colours.size(), 1u);
    ASSERT_EQ(rgb(0, 0, 7), 0);
    EXPECT_EQ(level_style.edge_colours[0], 1) << "rock never maps to empty space";
    EXPECT_EQ(level_style.fill_colours[0], 1);
    // Long words, long lines, NUL bytes: nothing overruns.
    std::string word(5000, '9');
    // The explicit length of 10 keeps the NUL and what follows it; the bare literal would give
    // just the letter a.
    std::string nul("a\0b.bmp\n1\n", 10);
    EXPECT_EQ(parse(word + "\n1\n" + word + " " + word + "\n1\n1 2 3\n", &out), 0);
    // A length below the array's size shows that the 5000-digit name was cut and still ends in a
    // NUL.
    EXPECT_LT(strlen(level_style.background_name), sizeof level_style.background_name);
    EXPECT_EQ(parse(nul + "1 2 3 4 5 6\n1\n4 5 6\n", &out), 1);
    // 100000 pairs grow the lists as lines arrive.
    std::string many = "a.bmp\n100000\n";
    // With the pair list this long, the ship colours must still be found after the last pair.
    for (int i = 0; i < 100000; i++) many += "1 2 3 4 5 6\n";
    many += "1\n9 9 9\n";
    EXPECT_EQ(parse(many, &out), 1);
    EXPECT_EQ(level_style.colour_pair_count, 100000);
}

TEST(LevelStyles, FolderScanFindsLevFilesCaseInsensitively) {
    TempFolder folder;
    fs::create_directory("bscript");
    for (const char* name : {"a.LEV", "b.lev", "old.lev.bak", "readme", "c.Lev"}) folder.write_file((std::string("bscript/") + name).c_str(), "x");
    // Cutting the path to 250 characters takes off the ending, so this is a very long name that
    // the scan must pass over, which is why three files are expected.
    folder.write_file(("bscript/" + std::string(300, 'n') + ".lev").substr(0, 250).c_str(), "x");
    scan_level_styles();
    std::vector<std::string> found(level_style_paths, level_style_paths + level_style_count);
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "bscript/a.LEV");
    EXPECT_EQ(found[1], "bscript/b.lev");
    EXPECT_EQ(found[2], "bscript/c.Lev");
}

TEST(LevelStyles, FolderScanStopsAt64AndWithoutAFolderFindsNone) {
    TempFolder folder;
    // The count is global and may hold a value from an earlier test, so a scan without a folder
    // has to set it to 0.
    scan_level_styles();
    EXPECT_EQ(level_style_count, 0);
    fs::create_directory("bscript");
    for (int i = 0; i < 70; i++) folder.write_file(("bscript/s" + std::to_string(i) + ".lev").c_str(), "x");
    scan_level_styles();
    EXPECT_EQ(level_style_count, 64);
}

TEST(Backgrounds, TitleMenuAndStylesLoadTheirPictures) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    ASSERT_NE(background_source, nullptr);
    ASSERT_NE(background_shown, nullptr);
    EXPECT_EQ(background_style, BACKGROUND_TITLE);
    choose_background(BACKGROUND_MENU);
    EXPECT_EQ(background_style, BACKGROUND_MENU);
    ASSERT_NE(background_source, nullptr);
    EXPECT_EQ(background_source->w, 160);
    EXPECT_EQ(background_source->h, 120);
    // Choosing a background also starts the ripple again from its first buffer.
    EXPECT_EQ(ripple_newest, ripple_buffers[0]);
    ASSERT_GT(level_style_count, 0);
    for (int style : {2, 8}) {
        // Copied so the end of the loop can show that choosing a style draws from this generator.
        MiscRandomState before = misc_random_state;
        testing::internal::CaptureStdout();
        choose_background(style);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Background Image: "), std::string::npos);
        EXPECT_EQ(background_style, style);
        ASSERT_NE(background_shown, nullptr) << level_style.background_name;
        EXPECT_GT(level_style.colour_pair_count, 0);
        EXPECT_TRUE(memcmp(&before, &misc_random_state, sizeof before) != 0);
    }
}

// Covers pictures smaller and larger than needed, the right size in two depths, and one that is
// too wide and too low at once. The game has to be running, since the result is made for its
// screen.
TEST(Backgrounds, PicturesOfAnySizeBecome160x120) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    struct Case {
        int w, h, depth;
    } cases[] = {{1, 1, 24}, {4000, 3000, 24}, {160, 120, 8}, {160, 120, 32}, {320, 7, 16}};
    for (const Case& c : cases) {
        SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, c.w, c.h, c.depth, 0, 0, 0, 0);
        ASSERT_NE(s, nullptr);
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 200, 100, 50));
        ASSERT_EQ(SDL_SaveBMP(s, "pic.bmp"), 0);
        SDL_FreeSurface(s);
        SDL_Surface* fitted = load_background_picture("pic.bmp");
        ASSERT_NE(fitted, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(fitted->w, 160);
        EXPECT_EQ(fitted->h, 120);
        // 160 pixels of 2 bytes each, with no padding at the end of a row.
        EXPECT_EQ(fitted->pitch, 320);
        SDL_FreeSurface(fitted);
    }
    EXPECT_EQ(load_background_picture("nothing.bmp"), nullptr);
    // Has the right first two letters and nothing usable behind them, so the load must fail with
    // null and not hand back a partial picture.
    game.folder.write_file("garbage.bmp", "BM not really a picture");
    EXPECT_EQ(load_background_picture("garbage.bmp"), nullptr);
}

// Starts the game by hand instead of through GameFixture, because the style folder has to be
// emptied first. That is why it also calls stop_game() itself.
TEST(Backgrounds, NoStyleOrEmptyListsStillGiveAGameLook) {
    TempFolder folder;
    folder.link_media();
    // Removes the link to the real styles and puts an empty folder in its place.
    fs::remove("bscript");
    fs::create_directory("bscript");
    ASSERT_EQ(start_game_here(), 0);
    EXPECT_EQ(level_style_count, 0);
    // No style file: the menu picture, grey rock, a white ship.
    choose_background(5);
    EXPECT_NE(background_shown, nullptr);
    // The style number 5 has no file behind it, so the fallback picture's name is filled in.
    EXPECT_STREQ(level_style.background_name, "back0.bmp");
    bool flames[8] = {};
    // The flame colour is random. With 8 values and an even draw, 200 rounds leave one of them
    // unseen only about twice in a hundred billion runs.
    for (int i = 0; i < 200; i++) {
        choose_style_colours();
        EXPECT_EQ(record.ship_colour, rgb(255, 255, 255));
        EXPECT_EQ(terrain_edge_colour, rgb(160, 160, 160));
        ASSERT_GE(record.flame_colours, 0);
        ASSERT_LE(record.flame_colours, 7);
        flames[record.flame_colours] = true;
    }
    for (bool seen : flames) EXPECT_TRUE(seen);
    // A style with a pair but no ship colour keeps its pair and gets the white ship.
    std::string out;
    // parse() fills level_style straight from the text, so no style file has to be in the scanned
    // folder.
    ASSERT_EQ(parse("a.bmp\n1\n0 0 255 0 255 0\n0\n", &out), 1);
    choose_style_colours();
    EXPECT_EQ(terrain_edge_colour, rgb(0, 0, 255));
    EXPECT_EQ(terrain_fill_colour, rgb(0, 255, 0));
    EXPECT_EQ(record.ship_colour, rgb(255, 255, 255));
    // And one with no pair but a ship colour keeps the ship colour.
    ASSERT_EQ(parse("a.bmp\n0\n1\n9 9 9\n", &out), 1);
    choose_style_colours();
    // Each list falls back on its own: the ship colour comes from the file and the rock from the
    // default greys.
    EXPECT_EQ(record.ship_colour, rgb(9, 9, 9));
    EXPECT_EQ(terrain_fill_colour, rgb(96, 96, 96));
    stop_game();
}
