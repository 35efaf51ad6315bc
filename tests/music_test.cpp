// Music: "musicdir.cfg", the folder scan, and random looping tracks that never
// draw from the game generator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "core/record.h"
#include "random/random.h"
#include "support/game_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> stored_tracks() {
    std::vector<std::string> out;
    for (int i = 0; i < music_track_count; i++) out.push_back(music_tracks[i]);
    return out;
}

// The names of a folder in the order the system lists them.
std::vector<std::string> listing(const char* folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    return out;
}

// A four-channel module of one pattern that plays a looping square wave.
std::string tiny_module() {
    std::string mod(1084 + 1024 + 32, '\0');
    mod.replace(0, 4, "tiny");
    for (int s = 0; s < 31; s++) {
        size_t h = 20 + 30 * s;
        if (s == 0) {
            mod[h + 23] = 16;  // length in words
            mod[h + 25] = 64;  // volume
            mod[h + 29] = 16;  // loop length in words
        } else {
            mod[h + 29] = 1;
        }
    }
    mod[950] = 1;    // song length
    mod[951] = 127;
    mod.replace(1080, 4, "M.K.");
    // Row 0, channel 0: sample 1 at period 428.
    mod[1084] = (char)(428 >> 8);
    mod[1085] = (char)(428 & 0xFF);
    mod[1086] = 0x10;
    for (int i = 0; i < 32; i++) mod[1084 + 1024 + i] = (char)(i < 16 ? 100 : -100);
    return mod;
}

}  // namespace

TEST(MusicFolder, ConfigFileNamesTheFolderByItsFirstMeaningfulWord) {
    struct Case {
        const char* config;  // nullptr: no file
        const char* folder;
    };
    const Case cases[] = {
        {nullptr, "music"},
        {"# my tunes\n\n  tunes extra\n", "tunes"},
        {"\ttunes\t# trailing\nmusic\n", "tunes"},
        {"tunes", "tunes"},                       // last line without a newline
        {"# only a comment\n   \n\n", "music"},  // no meaningful line
        {"", "music"},
        {"   # indented comment\nelsewhere\n", "elsewhere"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write_file("music/m.xm", "x");
        folder.write_file("tunes/t.it", "x");
        folder.write_file("elsewhere/e.ogg", "x");
        if (c.config) folder.write_file("musicdir.cfg", c.config);
        scan_music_folder();
        ASSERT_EQ(music_track_count, 1) << (c.config ? c.config : "(none)");
        EXPECT_EQ(fs::path(music_tracks[0]).parent_path().string(), c.folder) << (c.config ? c.config : "(none)");
    }
}

TEST(MusicFolder, AbsoluteFolderAndMissingFolders) {
    TempFolder folder;
    folder.write_file("music/m.mod", "x");
    folder.write_file("deep/tracks/d.mp3", "x");
    std::string absolute = folder.path() + "/deep/tracks";
    folder.write_file("musicdir.cfg", absolute + "\n");
    scan_music_folder();
    ASSERT_EQ(music_track_count, 1);
    EXPECT_EQ(std::string(music_tracks[0]), absolute + "/d.mp3");

    // A named folder that does not exist gives no tracks, not the default folder.
    folder.write_file("musicdir.cfg", "nothere\n");
    scan_music_folder();
    EXPECT_EQ(music_track_count, 0);

    fs::remove("musicdir.cfg");
    fs::remove_all("music");
    scan_music_folder();
    EXPECT_EQ(music_track_count, 0);
}

TEST(MusicFolder, ExtensionsMatchWithoutCaseAndSubFoldersAreNotToldApart) {
    TempFolder folder;
    for (const char* name : {"A.MOD", "b.Ogg", "song.wav", "readme", "c.xM", "d.It", "e.mP3", "old.ogg.bak", "mod",
                             "f.mod.ogg", ".it"})
        folder.write_file((std::string("music/") + name).c_str(), "x");
    ASSERT_EQ(mkdir("music/x.it", 0777), 0);

    scan_music_folder();
    std::vector<std::string> expected;
    const std::set<std::string> tracks = {"A.MOD", "b.Ogg", "c.xM", "d.It", "e.mP3", "f.mod.ogg", ".it", "x.it"};
    for (const std::string& name : listing("music"))
        if (tracks.count(name)) expected.push_back("music/" + name);
    EXPECT_EQ(stored_tracks(), expected);  // in listing order, unsorted
    EXPECT_EQ(music_track_count, 8);
}

TEST(MusicFolder, SeventyTracksKeepTheFirstSixtyFourListed) {
    TempFolder folder;
    for (int i = 0; i < 70; i++) folder.write_file(("music/t" + std::to_string(i) + ".ogg").c_str(), "x");
    scan_music_folder();
    ASSERT_EQ(music_track_count, MAX_MUSIC_TRACKS);
    std::vector<std::string> first;
    for (const std::string& name : listing("music"))
        if ((int)first.size() < MAX_MUSIC_TRACKS) first.push_back("music/" + name);
    EXPECT_EQ(stored_tracks(), first);

    // A second scan starts again from nothing.
    fs::remove_all("music");
    scan_music_folder();
    EXPECT_EQ(music_track_count, 0);
}

TEST(MusicFolder, PathsThatWouldNotFitAreSkippedWhole) {
    TempFolder folder;
    // "music/" is 6 characters: a 249-character name makes a 255-character path.
    std::string fits = std::string(245, 'f') + ".ogg";
    std::string too_long = std::string(246, 'g') + ".ogg";
    std::string longest = std::string(251, 'h') + ".ogg";
    for (const std::string& name : {fits, too_long, longest})
        folder.write_file(("music/" + name).c_str(), "x");
    folder.write_file("music/short.it", "x");
    scan_music_folder();
    std::vector<std::string> tracks = stored_tracks();
    std::sort(tracks.begin(), tracks.end());
    EXPECT_EQ(tracks, (std::vector<std::string>{"music/" + fits, "music/short.it"}));

    // The same limit for a long folder named in the config file.
    std::string long_folder(250, 'd');
    folder.write_file((long_folder + "/a.it").c_str(), "x");    // 255 characters
    folder.write_file((long_folder + "/ab.it").c_str(), "x");   // 256 characters
    folder.write_file("musicdir.cfg", long_folder + "\n");
    scan_music_folder();
    ASSERT_EQ(music_track_count, 1);
    EXPECT_EQ(std::string(music_tracks[0]), long_folder + "/a.it");
}

class MusicPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(game.started(), 0);
        ASSERT_EQ(audio_enabled, 1);
        record.music_volume = 64;
        apply_music_volume();
    }
    // Tracks in "tunes": only the one named good_name is a real module.
    void make_tracks(int count, int good) {
        game.folder.write_file("musicdir.cfg", "tunes\n");
        for (int i = 0; i < count; i++) {
            std::string name = "tunes/t" + std::to_string(i) + ".mod";
            game.folder.write_file(name.c_str(), i == good ? tiny_module() : std::string("broken"));
        }
        scan_music_folder();
        ASSERT_EQ(music_track_count, count);
        good_index = -1;
        for (int i = 0; i < count; i++)
            if (std::string(music_tracks[i]) == "tunes/t" + std::to_string(good) + ".mod") good_index = i;
    }
    GameFixture game;
    int good_index = -1;
};

TEST_F(MusicPlayback, TrackIsChosenWithTheMiscGeneratorAndLoops) {
    make_tracks(4, 2);
    int hits = 0, misses = 0;
    // Seeds run until both kinds of choice were seen; which file is listed where depends on the folder.
    for (uint32_t seed = 1; seed <= 400 && (hits < 3 || misses < 3); seed++) {
        misc_random_seed(seed, seed * 7, seed * 13);
        MiscRandomState saved = misc_random_state;
        int32_t predicted = misc_random(0, music_track_count - 1);
        misc_random_state = saved;
        uint64_t game_draws = game_random_draws;
        GameRandomState game_state_before = game_random_state;

        start_random_music();

        EXPECT_EQ(game_random_draws, game_draws);
        EXPECT_EQ(memcmp(&game_state_before, &game_random_state, sizeof game_random_state), 0);
        EXPECT_NE(memcmp(&saved, &misc_random_state, sizeof saved), 0);
        // Only the real module plays; the broken ones leave silence, unreported.
        EXPECT_EQ(Mix_PlayingMusic(), predicted == good_index ? 1 : 0) << "seed " << seed;
        EXPECT_EQ(current_music != nullptr, predicted == good_index) << "seed " << seed;
        (predicted == good_index ? hits : misses)++;
    }
    // The seeds must reach both the real track and a broken one to tell choices apart.
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
}

TEST_F(MusicPlayback, VolumeZeroStartsNothingAndStopHaltsAtOnce) {
    make_tracks(1, 0);
    start_random_music();
    ASSERT_EQ(Mix_PlayingMusic(), 1);
    SDL_Delay(100);
    EXPECT_EQ(Mix_PlayingMusic(), 1);  // looping, still going

    // Turning the volume down keeps the track playing silently.
    record.music_volume = 0;
    apply_music_volume();
    EXPECT_EQ(Mix_PlayingMusic(), 1);
    EXPECT_EQ(Mix_VolumeMusic(-1), 0);

    stop_music();
    EXPECT_EQ(Mix_PlayingMusic(), 0);
    stop_music();  // nothing playing: nothing to do

    // At volume 0 a start does nothing, and raising the volume starts nothing either.
    MiscRandomState saved = misc_random_state;
    start_random_music();
    EXPECT_EQ(Mix_PlayingMusic(), 0);
    EXPECT_EQ(memcmp(&saved, &misc_random_state, sizeof saved), 0);
    record.music_volume = 50;
    apply_music_volume();
    EXPECT_EQ(Mix_PlayingMusic(), 0);
    start_random_music();
    EXPECT_EQ(Mix_PlayingMusic(), 1);
    EXPECT_EQ(Mix_VolumeMusic(-1), 50);

    // A change of track replaces the stream; shutdown then releases it.
    start_random_music();
    EXPECT_EQ(Mix_PlayingMusic(), 1);
    audio_shutdown();
    EXPECT_EQ(current_music, nullptr);
}

TEST_F(MusicPlayback, NoTracksMeansNoMusicAndNoDraw) {
    game.folder.write_file("musicdir.cfg", "empty\n");
    ASSERT_EQ(mkdir("empty", 0777), 0);
    scan_music_folder();
    ASSERT_EQ(music_track_count, 0);
    MiscRandomState saved = misc_random_state;
    start_random_music();
    EXPECT_EQ(Mix_PlayingMusic(), 0);
    EXPECT_EQ(current_music, nullptr);
    EXPECT_EQ(memcmp(&saved, &misc_random_state, sizeof saved), 0);
}
