// Sound effects: loading, playing on free channels, volumes, the failures (no
// device, a missing file) that turn audio off for the run, and the audio shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "app/states.h"
#include "audio/audio.h"
#include "core/record.h"
#include "core/text.h"
#include "support/game_fixture.h"

TEST(SoundEffects, AllNineLoadAndPlayOnFreeChannelsUntilAllAreBusy) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    EXPECT_EQ(audio_enabled, 1);
    for (int id = 0; id < SOUND_COUNT; id++) EXPECT_NE(sound_chunks[id], nullptr) << SOUND_FILES[id];

    ASSERT_EQ(Mix_Playing(-1), 0);
    play_sound(SOUND_BEEP1);
    EXPECT_EQ(Mix_Playing(-1), 1);
    // One effect may sound several times at once; starts beyond the channel
    // count are dropped at once instead of waiting or cutting another sound off.
    const int channels = Mix_AllocateChannels(-1);
    ASSERT_GT(channels, 1);
    for (int i = 0; i < channels + 5; i++) play_sound(i % 2 ? SOUND_BEEP1 : SOUND_CRYSTAL_GLASS);
    EXPECT_EQ(Mix_Playing(-1), channels);

    // Identifiers outside the table play nothing and touch nothing.
    Mix_HaltChannel(-1);
    play_sound(-1);
    play_sound(SOUND_COUNT);
    EXPECT_EQ(Mix_Playing(-1), 0);
}

TEST(SoundEffects, VolumesApplyToEveryEffectAndToTheMusicSeparately) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    for (int16_t sfx : {0, 37, 128}) {
        record.sfx_volume = sfx;
        record.music_volume = 90;
        apply_sfx_volume();
        apply_music_volume();
        for (int id = 0; id < SOUND_COUNT; id++) EXPECT_EQ(Mix_VolumeChunk(sound_chunks[id], -1), sfx) << id;
        EXPECT_EQ(Mix_VolumeMusic(-1), 90);
    }
    // Silent effects still play: volume 0 does not turn audio off.
    play_sound(SOUND_BEEP3);
    EXPECT_EQ(audio_enabled, 1);
    EXPECT_EQ(Mix_Playing(-1), 1);

    record.music_volume = 0;
    apply_music_volume();
    EXPECT_EQ(Mix_VolumeMusic(-1), 0);
    for (int id = 0; id < SOUND_COUNT; id++) EXPECT_EQ(Mix_VolumeChunk(sound_chunks[id], -1), 128);
}

TEST(SoundEffects, ShutdownReleasesEverythingAndClosesTheDevice) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    ASSERT_EQ(Mix_QuerySpec(&frequency, &format, &channels), 1);
    EXPECT_EQ(frequency, 22050);
    EXPECT_EQ(channels, 2);

    play_sound(SOUND_GAMEOVER);
    audio_shutdown();
    EXPECT_EQ(Mix_QuerySpec(&frequency, &format, &channels), 0);
    for (Mix_Chunk* chunk : sound_chunks) EXPECT_EQ(chunk, nullptr);
    EXPECT_EQ(current_music, nullptr);
    // A second shutdown (the fixture's) must find nothing left to release.
    audio_shutdown();
    play_sound(SOUND_BEEP1);
}

// The whole failure path in one run each, since each waits two seconds.
TEST(SoundEffects, AFailureIsNamedForTwoSecondsThenTheGameRunsSilent) {
    struct Case {
        const char* what;
        const char* audio_driver;  // nullptr: the test's own (dummy) device
        const char* missing_sound;
        const char* message;
        int loaded;  // effects loaded before the failure
    };
    const Case cases[] = {
        // First: a run with audio off leaves the mixer's device open until the
        // process ends, and the mixer then answers every later opening with it.
        {"no sound device is said as such, not as a missing file", "no-such-audio-driver", nullptr,
         "No audio device: sound off", 0},
        {"a missing sound file is named by its path", nullptr, "sounds/expl1.wav",
         "Couldn't load: sounds/expl1.wav", SOUND_EXPL1},
    };
    const std::string driver = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "dummy";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.link_media();
        folder.copy_media_folder("sounds");
        if (c.missing_sound) {
            ASSERT_EQ(unlink(c.missing_sound), 0);
        }
        // A folder of its own holding one track, so only the audio switch can keep music off.
        ASSERT_EQ(unlink("music"), 0);
        folder.write_file("music/a.mod", "not really a module");
        setenv("SDL_AUDIODRIVER", c.audio_driver ? c.audio_driver : driver.c_str(), 1);

        Uint32 before = SDL_GetTicks();
        ASSERT_EQ(start_game_here(), 0);
        Uint32 waited = SDL_GetTicks() - before;
        setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
        EXPECT_GE(waited, 1990u);

        EXPECT_EQ(audio_device_open, c.audio_driver ? 0 : 1);
        EXPECT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "the game pad is read with or without sound";
        EXPECT_EQ(audio_enabled, 0);
        for (int id = 0; id < SOUND_COUNT; id++) {
            EXPECT_EQ(sound_chunks[id] != nullptr, id < c.loaded) << id;
        }
        EXPECT_EQ(music_track_count, 1);  // the folder is scanned whether or not audio works

        // The message, in white at the top left. Nothing draws on the screen
        // between the loader and the first frame, so it is still there.
        SDL_Surface* expected = create_screen_like_surface(320, 240, SDL_SWSURFACE);
        ASSERT_NE(expected, nullptr);
        SDL_FillRect(expected, nullptr, 0);
        draw_text(expected, c.message, 0, 0, 255, 255, 255);
        int white = 0, differing = 0;
        SDL_LockSurface(screen);
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 320; x++) {
                uint16_t shown = get_pixel16(screen, x, y);
                if (shown != get_pixel16(expected, x, y)) differing++;
                if (shown == 0xFFFF) white++;
            }
        SDL_UnlockSurface(screen);
        SDL_FreeSurface(expected);
        EXPECT_EQ(differing, 0);
        EXPECT_GT(white, 20);

        // Silent for the rest of the run, while everything else goes on.
        play_sound(SOUND_BEEP1);
        play_sound(SOUND_ENGINES);
        if (audio_device_open) {
            EXPECT_EQ(Mix_Playing(-1), 0);
        }
        record.music_volume = 100;
        start_random_music();
        EXPECT_EQ(current_music, nullptr);
        if (audio_device_open) {
            EXPECT_EQ(Mix_PlayingMusic(), 0);
        }
        if (c.loaded > SOUND_CRYSTAL_GLASS) {
            record.sfx_volume = 12;
            apply_sfx_volume();  // the setters still act on what was loaded
            EXPECT_EQ(Mix_VolumeChunk(sound_chunks[SOUND_CRYSTAL_GLASS], -1), 12);
        }

        TestControls controls;
        for (int i = 0; i < INTRO_FRAMES + 10; i++) run_frame();
        EXPECT_EQ(game_state, STATE_MAIN_MENU);
        stop_game();
    }
}
