// The music folder named by "musicdir.cfg", and random looping tracks during games.
#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "core/config_line.h"
#include "core/files.h"
#include "core/video.h"
#include "core/record.h"
#include "random/random.h"

const char* const MUSIC_CONFIG_FILE = "musicdir.cfg";
const char* const DEFAULT_MUSIC_FOLDER = "music";

char music_tracks[MAX_MUSIC_TRACKS][MUSIC_PATH_MAX];
int32_t music_track_count = 0;
Mix_Music* current_music = nullptr;

namespace {

const char* const TRACK_EXTENSIONS[] = {".it", ".xm", ".mod", ".mp3", ".ogg"};

bool is_track_name(const char* name) {
    const char* dot = strrchr(name, '.');
    if (!dot) return false;
    for (const char* ext : TRACK_EXTENSIONS)
        if (strcasecmp(dot, ext) == 0) return true;
    return false;
}

// The first word of the first meaningful line of "musicdir.cfg", or "music".
void read_music_folder(char folder[MUSIC_PATH_MAX]) {
    strcpy(folder, DEFAULT_MUSIC_FOLDER);
    // A FIFO of that name would hang the start.
    FILE* f = open_media_file(MUSIC_CONFIG_FILE);
    if (!f) return;
    char buffer[256];
    const char* line = read_config_line(buffer, 255, f);
    if (line) {
        size_t len = 0;
        while (line[len] && !is_config_blank(line[len]) && len < MUSIC_PATH_MAX - 1) len++;
        memcpy(folder, line, len);
        folder[len] = '\0';
    }
    fclose(f);
}

}  // namespace

void scan_music_folder() {
    music_track_count = 0;
    char folder[MUSIC_PATH_MAX];
    read_music_folder(folder);
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (music_track_count < MAX_MUSIC_TRACKS) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        if (!is_track_name(entry->d_name)) continue;
        // A path that would not fit is skipped rather than cut to another name.
        char path[MUSIC_PATH_MAX];
        int n = snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (n < 0 || n >= MUSIC_PATH_MAX) continue;
        memcpy(music_tracks[music_track_count], path, (size_t)n + 1);
        music_track_count++;
    }
    closedir(dir);
}

void start_random_music() {
    if (!audio_enabled || record.music_volume <= 0 || music_track_count <= 0) return;
    stop_music();
    // NOTE: music is picked with the misc generator only. It is chosen at game
    // starts and on the player's whim, so a draw from the game generator here
    // would desynchronise every replay.
    int32_t n = misc_random(0, music_track_count - 1);
    if (current_music) Mix_FreeMusic(current_music);
    // A FIFO named like a track would hang the game: only a regular file is read.
    SDL_RWops* stream = open_media_stream(music_tracks[n]);
    current_music = stream ? Mix_LoadMUSType_RW(stream, MUS_NONE, 1) : nullptr;
    // A track the mixer cannot read just leaves the game silent.
    if (current_music) Mix_PlayMusic(current_music, -1);
}

void stop_music() {
    if (audio_enabled && Mix_PlayingMusic()) Mix_HaltMusic();
}

void apply_music_volume() { Mix_VolumeMusic(record.music_volume); }
