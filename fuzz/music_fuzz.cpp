// Fuzzes "musicdir.cfg": any bytes as the file naming the music folder, scanned and played from.
#include <cstring>

#include "audio/audio.h"
#include "core/record.h"
#include "support/fuzz_game.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_start_game(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(MUSIC_CONFIG_FILE, data, size);
    // Each input starts from a fresh scan, so the checks below see the tracks found through this
    // file's bytes, and no tracks at all is an allowed result.
    scan_music_folder();
    if (music_track_count < 0 || music_track_count > MAX_MUSIC_TRACKS) fuzz_fail("track count out of range");
    for (int i = 0; i < music_track_count; i++) {
        const char* track = music_tracks[i];
        // The bounded search comes first: strchr below has no limit of its own and would read past
        // an unterminated path.
        if (!memchr(track, '\0', MUSIC_PATH_MAX)) fuzz_fail("track path not terminated");
        if (!strchr(track, '/')) fuzz_fail("track path without its folder");
    }
    record.music_volume = 64;
    start_random_music();
    stop_music();
    return 0;
}
