// The nine sound effects, the audio on/off switch and the audio shutdown.
#include <SDL/SDL.h>

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "core/notice.h"
#include "core/record.h"
#include "core/video.h"

const char SOUND_FILES[SOUND_COUNT][SOUND_NAME_MAX] = {
    "engines.wav", "CrystalGlassA.wav", "expl1.wav", "gameover.wav", "beep1.wav",
    "beep3.wav",   "beep0.wav",         "beep2.wav", "expl2.wav",
};

int audio_enabled = 0;
int audio_device_open = 0;
Mix_Chunk* sound_chunks[SOUND_COUNT] = {};

namespace {

const char* const NO_DEVICE_MESSAGE = "No audio device: sound off";

void show_load_failure(const char* path) {
    char message[300];
    snprintf(message, sizeof message, "Couldn't load: %s\n", path);
    // The font draws a line break as a box: the screen gets the line without it.
    char* end = strchr(message, '\n');
    if (end) *end = '\0';
    show_notice(message);
}

}  // namespace

void open_audio_device() { audio_device_open = Mix_OpenAudio(22050, AUDIO_S16LSB, 2, 256) == 0 ? 1 : 0; }

void audio_init() {
    audio_enabled = 1;
    scan_music_folder();
    // Without a device every sound would fail to load; naming the first of
    // them would send the player looking for a file that is there.
    if (!audio_device_open) {
        show_notice(NO_DEVICE_MESSAGE);
        audio_enabled = 0;
        return;
    }
    load_sounds();
}

void load_sounds() {
    for (int id = 0; id < SOUND_COUNT; id++) {
        char path[256];
        memset(path, 0, sizeof path);
        snprintf(path, sizeof path, "sounds/%s", SOUND_FILES[id]);
        SDL_RWops* stream = open_media_stream(path);
        sound_chunks[id] = stream ? Mix_LoadWAV_RW(stream, 1) : nullptr;
        if (!sound_chunks[id]) {
            show_load_failure(path);
            // The rest stay unloaded and the game runs silent from here on.
            audio_enabled = 0;
            return;
        }
    }
}

void apply_sfx_volume() {
    for (Mix_Chunk* chunk : sound_chunks)
        if (chunk) Mix_VolumeChunk(chunk, record.sfx_volume);
}

void play_sound(int id) {
    if (!audio_enabled) return;
    if (id < 0 || id >= SOUND_COUNT || !sound_chunks[id]) return;
    // -1: the first free channel; with every channel busy the sound is dropped.
    Mix_PlayChannel(-1, sound_chunks[id], 0);
}

void audio_shutdown() {
    // With audio off the device stays open until the process ends.
    if (!audio_enabled) return;
    if (Mix_PlayingMusic()) Mix_HaltMusic();
    if (current_music) Mix_FreeMusic(current_music);
    current_music = nullptr;
    for (Mix_Chunk*& chunk : sound_chunks) {
        if (chunk) Mix_FreeChunk(chunk);
        chunk = nullptr;
    }
    Mix_CloseAudio();
    audio_enabled = 0;
}
