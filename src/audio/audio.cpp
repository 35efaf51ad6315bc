// PLACEHOLDER until the audio module lands: silent definitions.
#include "audio/audio.h"
// Keeps the game silent: audio_enabled starts at 0, no sound or track is loaded, and the calls
// return without doing anything.
int audio_enabled = 0;
Mix_Chunk* sound_chunks[SOUND_COUNT];
char music_tracks[MAX_MUSIC_TRACKS][MUSIC_PATH_MAX];
int32_t music_track_count = 0;
Mix_Music* current_music = nullptr;
void audio_init() {}
void load_sounds() {}
void apply_sfx_volume() {}
void play_sound(int) {}
void audio_shutdown() {}
void scan_music_folder() {}
void start_random_music() {}
void stop_music() {}
void apply_music_volume() {}
