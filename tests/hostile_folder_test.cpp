// A game folder full of broken and hostile files: the game starts, shows every
// page, plays every replay slot, the attract show and live games, and leaves
// every file it does not own exactly as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "app/states.h"
#include "core/record.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "core/folder_lock.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

// The bytes depend only on the generator's state, so the order in which prepare() calls this
// decides which noise lands in which file. An extra call in the middle changes every random file
// written after it.
std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = (char)(rng() & 0xFF);
    return s;
}

// Writes v lowest byte first whatever the machine's own order: 2621 is 0x0A3D and becomes 3D 0A 00
// 00. The string must already hold at + 4 bytes, because nothing here makes it grow.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}

// Builds a replay header that is well formed apart from the values the caller chooses. The four
// coordinates are unsigned so that a caller can pass any bit pattern, including those of extreme
// negative numbers.
std::string header(int32_t mode, int32_t skill, uint32_t gx = 0, uint32_t gy = 2621, uint32_t sx = 0,
                   uint32_t sy = 3276) {
    // Zero-filled first, so bytes that no line below sets, such as 8 to 15, have a known value.
    std::string h(REPLAY_HEADER_BYTES, '\0');
    put32(h, 0, 1);
    put32(h, 4, 12345);
    memcpy(&h[16], "HOSTILE!", 8);  // eight letters, no terminator
    put32(h, 24, (uint32_t)mode);
    put32(h, 28, (uint32_t)skill);
    put32(h, 32, gx);
    put32(h, 36, gy);
    put32(h, 40, sx);
    put32(h, 44, sy);
    return h;
}

// Writes a valid one-colour BMP of any size and depth, relative to the current folder. It returns
// void because the ASSERT macros return from the function they stand in.
void save_picture(const char* path, int w, int h, int depth) {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, depth, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    // The colour is mapped through the surface's own format, so the same line serves 8, 24 and 32
    // bits.
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 90, 160, 40));
    ASSERT_EQ(SDL_SaveBMP(s, path), 0);
    SDL_FreeSurface(s);
}

// Every regular file under the folder, by relative path; linked media folders are not followed.
std::map<std::string, std::string> snapshot(const TempFolder& folder) {
    // Whole contents are kept, not sizes or times, so the comparison at the end of the test is
    // byte for byte.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder.path()); it != fs::recursive_directory_iterator(); ++it) {
        // is_regular_file() looks through a link at its target, so a linked file would pass the
        // first check; the second one drops it.
        if (!it->is_regular_file() || it->is_symlink()) continue;
        std::string rel = fs::relative(it->path(), folder.path()).string();
        if (rel == GAME_FOLDER_LOCK_FILE) continue;  // every start makes it
        files[rel] = folder.read_file(rel.c_str());
    }
    return files;
}

// One kind of broken folder. Without images there is no Images folder at all; without sounds the
// folder holds a single broken sound file. A settings_bytes of 0 gives an empty settings file
// whatever the fill is.
struct Hostile {
    const char* what;
    size_t settings_bytes;
    int settings_fill;  // every byte this value, or random bytes when -1
    bool images, sounds;
};

// Drives the whole game through its keyboard input and its global state. prepare() fills the
// folder before the game starts; after that main_menu_row() picks a page and back_to_main_menu()
// returns from wherever that led, so each part of the test begins and ends at the main menu.
class HostileFolder : public testing::TestWithParam<Hostile> {
protected:
    TempFolder folder;
    TestControls controls;
    // A fixed seed, so a failing run can be repeated. Each parameter gets a fresh fixture and
    // starts the sequence anew, but 5000 random settings bytes use up 5000 draws before the first
    // picture, while a filled settings file uses none.
    std::mt19937 rng{20261215};

    // Must run before start_game_here(), and before the first snapshot, so that the broken files
    // count as content to be preserved.
    void prepare() {
        const Hostile& h = GetParam();
        // Filling with one byte sets every four-byte group alike: 0x7F gives 0x7F7F7F7F, or
        // 2139062143, and 0x80 gives 0x80808080, which is -2139062144 as a signed number.
        folder.write_file("Skerrow.cfg", h.settings_fill < 0 ? random_bytes(rng, h.settings_bytes)
                                                            : std::string(h.settings_bytes, (char)h.settings_fill));
        folder.link_media();
        if (!h.sounds) {
            // Removes only the link, not the media folder behind it. The write that follows then
            // creates a real folder inside the temporary one.
            fs::remove("sounds");
            folder.write_file("sounds/beep1.wav", "RIFF\x10\0\0\0WAVEfmt ");
        }
        // Done in both cases: without pictures nothing takes its place, and with them a private
        // copy does, so overwriting pictures below can't reach the shared media.
        fs::remove("Images");
        if (h.images) {
            folder.copy_media_folder("Images");
            save_picture("Images/BottomBar.bmp", 1, 1, 24);
            save_picture("Images/keyok.bmp", 1, 1, 8);
            // The next four pictures are named by the style files further down: one.bmp by
            // nul.lev, eight.bmp by negative.lev, wide.bmp by words.lev and junk.bmp by many.lev.
            save_picture("Images/one.bmp", 1, 1, 24);
            save_picture("Images/eight.bmp", 160, 120, 8);
            save_picture("Images/wide.bmp", 700, 50, 32);
            // The BMP signature is right and the rest is noise, so a loader gets past its first
            // check before it meets nonsense.
            folder.write_file("Images/junk.bmp", "BM" + random_bytes(rng, 300));
        }
        fs::remove("bscript");
        folder.copy_media_folder("bscript");
        const std::string long_line(5000, '7');
        // Lines of 5000 digits are far longer than the line reader's buffer, so they reach the
        // parser in pieces. The upper-case ending must still be recognised by the folder scan.
        folder.write_file("bscript/long.LEV", long_line + "\n" + long_line + "\n1 2 3\n");
        // The length is given because a string built from the bare literal would end at the first
        // NUL. The 24 bytes include both NULs and the final newline.
        folder.write_file("bscript/nul.lev", std::string("one.bmp\0\n2\n1 2\0 3 4 5 6\n", 24));
        folder.write_file("bscript/negative.lev", "eight.bmp\n-3\n-7\n");
        folder.write_file("bscript/words.lev", "wide.bmp\nmany\n1 2 3 4 5 6\nfew\n");
        // The count matches the number of lines, so this style is valid but very long, and only
        // its picture is broken.
        std::string many = "junk.bmp\n20000\n";
        for (int i = 0; i < 20000; i++) many += "1 2 3 250 250 250\n";
        folder.write_file("bscript/many.lev", many + "1\n255 0 0\n");
        folder.write_file("bscript/missing.lev", "nowhere.bmp\n1\n1 2 3 4 5 6\n1\n9 9 9\n");
        folder.write_file("musicdir.cfg", "  " + std::string(1000, 'm') + "\n");

        // One kind of broken replay in every slot.
        const uint32_t MAX = 0x7FFFFFFF, MIN = 0x80000000;
        // The index is the digit in the file name, so slots[3] becomes replay3. They go from
        // empty, cut short and header only, through noise and the mode numbers 0 and 7, to extreme
        // coordinates, skill 9 and a body of 0xFF bytes.
        const std::string slots[10] = {
            "",
            header(MODE_CLASSIC, SKILL_EASY).substr(0, 51),
            header(MODE_ARCADE, SKILL_HARD),
            random_bytes(rng, 3000),
            header(MODE_ADRENALINE, SKILL_EASY) + random_bytes(rng, 5000),
            header(0, SKILL_EASY) + random_bytes(rng, 1000),
            header(7, SKILL_EASY) + random_bytes(rng, 1000),
            header(MODE_CLASSIC, SKILL_HARD, MIN, MAX, MAX, MIN) + random_bytes(rng, 3000),
            header(MODE_ARCADE, 9) + random_bytes(rng, 1000),
            header(MODE_ADRENALINE, SKILL_HARD, MAX, MIN, MIN, MAX) + std::string(1000, '\xFF'),
        };
        for (int s = 0; s < 10; s++) folder.write_file(("replay" + std::to_string(s)).c_str(), slots[s]);

        // Broken high score entries in every table but the live game's.
        folder.write_file("HiScore/are01", "abc");
        folder.write_file("HiScore/are02", random_bytes(rng, 200));
        // A folder stands where a score file belongs. create_directory() makes only the last part
        // of a path, so it has to follow the writes that create HiScore.
        fs::create_directory("HiScore/are03");
        folder.write_file("HiScore/arh01", header(MODE_ARCADE, SKILL_HARD) + std::string(1000, '\0'));
        folder.write_file("HiScore/arh05", header(0, 0));
        folder.write_file("HiScore/ade01", header(MODE_ADRENALINE, SKILL_EASY));
        // The sizes grow from 352 bytes for the first place to 1552 for the fifth, all of it
        // noise, header included.
        for (int p = 1; p <= 5; p++)
            folder.write_file(("HiScore/adh0" + std::to_string(p)).c_str(), random_bytes(rng, 52 + p * 300));
    }

    void frames(int n) {
        for (int i = 0; i < n; i++) run_frame();
    }
    // One tap takes two frames, one with the key down and one with it up, so the next tap is seen
    // as a new press.
    void tap(int key) {
        controls.key(key);
        run_frame();
        controls.key(key, false);
        run_frame();
    }

    // Leaves whatever runs (a game, a replay, a page) for the main menu,
    // playing a live game with thrust and turns for at most play_frames.
    void back_to_main_menu(int play_frames) {
        // The step limit turns a state that never ends into a failed assertion below. Steps are
        // passes of this loop, not frames, since a tap runs two.
        for (int step = 0; step < play_frames + 3000 && game_state != STATE_MAIN_MENU && !quit_requested; step++) {
            // Has to come before the branch for unpaused play, which tests the same two states and
            // would otherwise take every paused game.
            if ((game_state == STATE_PLAYING || game_state == STATE_SHIP_LOST) && paused) {
                while (menu_cursor != 2) tap(SDLK_DOWN);
                tap(SDLK_x);
            } else if (game_state == STATE_PLAYING || game_state == STATE_SHIP_LOST) {
                // Once the time is up this opens the pause menu, and the next pass leaves the game
                // through the branch above.
                if (step >= play_frames) {
                    tap(SDLK_SPACE);
                } else {
                    controls.clear();
                    // Thrust is on for 200 of every 300 steps. The turn key changes side every 250
                    // steps and is down for 20 of every 90. At step 270 thrust is off and the
                    // right key is down.
                    controls.key(SDLK_x, step % 300 < 200);
                    controls.key(step % 500 < 250 ? SDLK_LEFT : SDLK_RIGHT, step % 90 < 20);
                    run_frame();
                    // No key may stay down past this step, or the tap of another branch would
                    // begin with thrust or a turn still held.
                    controls.clear();
                }
            } else if (game_state == STATE_GAME_OVER || game_state == STATE_INTRO) {
                // These two states are left to run out by themselves, within the spare 3000 steps.
                run_frame();
            } else if (game_state == STATE_NAME_ENTRY) {
                tap(SDLK_SPACE);
            } else if (game_state == STATE_OPTIONS) {
                while (menu_cursor != 5) tap(SDLK_UP);
                tap(SDLK_x);
            } else if (game_state == STATE_CREDITS || game_state == STATE_HOW_TO_PLAY ||
                       game_state == STATE_CONTROLS) {
                tap(SDLK_x);
            } else if (game_state == STATE_START_MENU) {
                while (menu_cursor != START_MENU_ROW_COUNT - 1) tap(SDLK_DOWN);  // "Back"
                tap(SDLK_x);
            } else {
                tap(SDLK_SPACE);  // the high score page and the name entry go back with the pause control
            }
        }
        // A fatal assertion ends only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_EQ(game_state, STATE_MAIN_MENU) << "stuck with cursor " << menu_cursor << (paused ? ", paused" : "");
        ASSERT_FALSE(quit_requested);
        // A page entered while a key is held waits for its release, as a player would.
        controls.clear();
        run_frame();
    }

    // Moves only downward, so a row above the cursor is reached by wrapping round, as when the
    // test goes from row 4 to row 3. The limit of 8 taps makes an unreachable row fail instead of
    // looping for ever.
    void main_menu_row(int row) {
        ASSERT_EQ(game_state, STATE_MAIN_MENU);
        for (int i = 0; i < 8 && menu_cursor != row; i++) tap(SDLK_DOWN);
        ASSERT_EQ(menu_cursor, row);
    }
};

TEST_P(HostileFolder, EveryPageAndSlotPlaysAndOtherFilesStayAsTheyWere) {
    prepare();
    const auto before = snapshot(folder);
    ASSERT_EQ(start_game_here(), 0);
    // Kept now, because replays played below go through the same record, and the check at the end
    // needs these two values to know which files the live game may write.
    const int live_slot = record.record_slot;
    const int live_skill = record.skill;
    ASSERT_GE(live_slot, 0);
    ASSERT_LE(live_slot, 9);

    ASSERT_NO_FATAL_FAILURE(back_to_main_menu(0));
    // Every replay slot, whatever its file holds.
    ASSERT_NO_FATAL_FAILURE(main_menu_row(4));
    // Ten steps reach slot 0 from any slot, as long as the selection stops there and doesn't wrap.
    // The check in the first round of the loop confirms it.
    for (int i = 0; i < 10; i++) tap(SDLK_LEFT);
    for (int slot = 0; slot < 10; slot++) {
        ASSERT_NO_FATAL_FAILURE(main_menu_row(4));
        ASSERT_EQ(replay_slot, slot);
        tap(SDLK_x);
        ASSERT_NO_FATAL_FAILURE(back_to_main_menu(400));
        // A replay that is left, or that was refused, must hand the record back to live play
        // before the next slot is tried.
        ASSERT_EQ(record.play_mode, PLAY_LIVE) << "slot " << slot;
        ASSERT_NO_FATAL_FAILURE(main_menu_row(4));
        tap(SDLK_RIGHT);
    }
    // Every high score table, and the first place of each played.
    for (int table = 0; table < 6; table++) {
        ASSERT_NO_FATAL_FAILURE(main_menu_row(3));
        tap(SDLK_x);
        ASSERT_EQ(game_state, STATE_HIGH_SCORES);
        // Brings the page to table 0 wherever it was left, so the steps to the right can be
        // counted from a known place.
        for (int i = 0; i < 6; i++) tap(SDLK_LEFT);
        for (int i = 0; i < table; i++) tap(SDLK_RIGHT);
        ASSERT_EQ(score_page, table);
        while (menu_cursor != 0) tap(SDLK_UP);
        tap(SDLK_x);
        ASSERT_NO_FATAL_FAILURE(back_to_main_menu(400));
        ASSERT_EQ(record.play_mode, PLAY_LIVE) << "table " << table;
    }
    // Every other page.
    for (int row : {1, 2, 5, 6}) {
        // Rows 0, 3 and 4 have loops of their own, for live games, scores and replays.
        ASSERT_NO_FATAL_FAILURE(main_menu_row(row));
        tap(SDLK_x);
        frames(5);
        ASSERT_NO_FATAL_FAILURE(back_to_main_menu(0));
    }
    // The name entry, reached from the options.
    ASSERT_NO_FATAL_FAILURE(main_menu_row(1));
    tap(SDLK_x);
    while (menu_cursor != 4) tap(SDLK_DOWN);
    tap(SDLK_x);
    ASSERT_EQ(game_state, STATE_NAME_ENTRY);
    tap(SDLK_x);
    ASSERT_NO_FATAL_FAILURE(back_to_main_menu(0));
    // The attract show picks a slot by itself.
    frames(1100);
    // Works whether or not the show is running by now, because the helper returns at once from the
    // main menu.
    ASSERT_NO_FATAL_FAILURE(back_to_main_menu(300));
    // Live games, each picking a style of its own.
    for (int game = 0; game < 4; game++) {
        ASSERT_NO_FATAL_FAILURE(main_menu_row(0));
        tap(SDLK_x);
        ASSERT_EQ(game_state, STATE_START_MENU) << "game " << game << " cursor " << menu_cursor << " latch " << input_latch;
        tap(SDLK_x);
        ASSERT_EQ(game_state, STATE_PLAYING);
        // Three games are abandoned early. The last gets 40000 steps, room enough to lose its
        // ships and go on through game over to the name entry.
        ASSERT_NO_FATAL_FAILURE(back_to_main_menu(game == 3 ? 40000 : 500));
    }
    // Stopped before the second snapshot, so whatever the game writes while closing is compared as
    // well.
    stop_game();

    // The game writes its settings, the live game's slot and that game's table; nothing else.
    const char* key = live_skill == SKILL_HARD ? "HiScore/clh0" : "HiScore/cle0";
    const auto after = snapshot(folder);
    for (const auto& [path, bytes] : after) {
        // rfind with position 0 matches only at the start of the path, so it is a prefix test.
        bool owned = path == "Skerrow.cfg" || path == "replay" + std::to_string(live_slot) ||
                     path.rfind(key, 0) == 0;
        if (owned) continue;
        auto old = before.find(path);
        ASSERT_NE(old, before.end()) << "new file " << path;
        // Compared inside EXPECT_TRUE so that a failure prints the path and not the binary
        // contents.
        EXPECT_TRUE(old->second == bytes) << path << " changed";
    }
    for (const auto& [path, bytes] : before)
        if (path != "replay" + std::to_string(live_slot)) {
            // The live slot is exempt because its old file may go; every other file must still
            // exist, the settings included.
            EXPECT_TRUE(after.count(path)) << path << " was removed";
        }
    // The settings come back at their full 100 bytes, whether the file began with 5000, 99 or
    // none.
    EXPECT_EQ(after.at("Skerrow.cfg").size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Folders, HostileFolder,
                         testing::Values(Hostile{"random settings, every picture and sound", 5000, -1, true, true},
                                         Hostile{"a 99-byte settings file, no sounds", 99, -1, true, false},
                                         Hostile{"an empty settings file, no pictures", 0, 0, false, true},
                                         Hostile{"every field near its largest value", 100, 0x7F, true, true},
                                         Hostile{"every field near its most negative value", 100, 0x80, true, true}),
                         [](const testing::TestParamInfo<Hostile>& info) {
                             const Hostile& h = info.param;
                             // Test names must be unique and hold only letters, digits and
                             // underscores, so the readable text in what can't serve. The 0x80
                             // case becomes Settings100Filled128, and the 99-byte one
                             // NoSoundsSettings99Random.
                             std::string fill = h.settings_fill < 0 ? "Random" : "Filled" + std::to_string(h.settings_fill);
                             return std::string(h.images ? "" : "NoPictures") + (h.sounds ? "" : "NoSounds") +
                                    "Settings" + std::to_string(h.settings_bytes) + fill;
                         });

}  // namespace
