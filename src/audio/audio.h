// Sound effects and music through SDL_mixer; audio turns off for the run when a
// sound effect is missing.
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
const int MAX_MUSIC_TRACKS = 64;
const int MUSIC_PATH_MAX = 256;

extern int audio_enabled;
extern Mix_Chunk* sound_chunks[SOUND_COUNT];
extern char music_tracks[MAX_MUSIC_TRACKS][MUSIC_PATH_MAX];
extern int32_t music_track_count;
extern Mix_Music* current_music;

void audio_init();
void load_sounds();
void apply_sfx_volume();
void play_sound(int id);
void audio_shutdown();

void scan_music_folder();
void start_random_music();
void stop_music();
void apply_music_volume();
