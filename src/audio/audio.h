// Sound effects and music through SDL_mixer; audio turns off for the run when
// there is no sound device or a sound effect is missing.
#pragma once
#include <SDL/SDL_mixer.h>
#include <cstdint>

enum SoundId {
    SOUND_ENGINES = 0,
    SOUND_CRYSTAL_GLASS = 1,
    SOUND_EXPL1 = 2,
    SOUND_GAMEOVER = 3,
    SOUND_BEEP1 = 4,
    SOUND_BEEP3 = 5,
    SOUND_BEEP0 = 6,
    SOUND_BEEP2 = 7,
    SOUND_EXPL2 = 8,
};
const int SOUND_COUNT = 9;
const int SOUND_NAME_MAX = 20;
const int MAX_MUSIC_TRACKS = 64;
const int MUSIC_PATH_MAX = 256;

// File names under "sounds/", in loading order (indexed by SoundId).
extern const char SOUND_FILES[SOUND_COUNT][SOUND_NAME_MAX];
extern const char* const MUSIC_CONFIG_FILE;
extern const char* const DEFAULT_MUSIC_FOLDER;

extern int audio_enabled;
// 1 when the mixer could open the sound device at start-up.
extern int audio_device_open;
extern Mix_Chunk* sound_chunks[SOUND_COUNT];
extern char music_tracks[MAX_MUSIC_TRACKS][MUSIC_PATH_MAX];
extern int32_t music_track_count;
extern Mix_Music* current_music;

// Opens the sound device (22050 Hz, 16-bit stereo, 256-sample buffers).
void open_audio_device();
// Start-up: audio on, the music folder scanned, the sound effects loaded. With
// no sound device that is said on the screen for two seconds and audio is off
// for the run.
void audio_init();
// Loads the nine effects in order; the first failure is shown on the screen for
// two seconds and turns audio off for the run.
void load_sounds();
void apply_sfx_volume();
// Plays once on the first free channel; dropped when none is free or audio is off.
void play_sound(int id);
void audio_shutdown();

void scan_music_folder();
// Stops the music and loops a random track (nothing when audio is off, the music
// volume is 0 or there are no tracks).
void start_random_music();
void stop_music();
void apply_music_volume();
// Pad buttons 16 and 17: both volumes one step per frame; both together change the track.
void handle_volume_buttons();
