// Fuzz support: one game start per fuzzing process, files written per input, and the way back to the menu.
#include "support/fuzz_game.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/states.h"
#include "audio/audio.h"
#include "core/controls.h"
#include "core/record.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/play.h"
#include "replay/replay.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

TempFolder* folder = nullptr;
TestControls* controls = nullptr;

void remove_folder() {
    delete folder;
    folder = nullptr;
}

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.string();
}

// Flags whose value is a path; every argument not starting with '-' is one too.
const char* const PATH_FLAGS[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-features_dir=",
                                  "-minimize_crash_internal_step=", "-merge_control_file="};

void make_paths_absolute(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string made;
        if (arg[0] != '-') {
            made = absolute(arg);
        } else {
            for (const char* flag : PATH_FLAGS) {
                size_t n = strlen(flag);
                // An artifact prefix ending in '/' names a folder and keeps its slash.
                if (arg.compare(0, n, flag) == 0 && arg.size() > n) made = flag + absolute(arg.substr(n));
            }
        }
        if (!made.empty() && made != arg) argv[i] = strdup(made.c_str());
    }
}

}  // namespace

void fuzz_start_game(int* argc, char*** argv) {
    if (folder) return;
    if (argc && argv) make_paths_absolute(*argc, *argv);
    // Set before SDL_Init, whatever the caller's environment says: no window, no sound card.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    folder = new TempFolder();
    folder->link_media();
    // Nothing held: the real keyboard is never read.
    controls = new TestControls();
    if (start_game_here() != 0) fuzz_fail("the game did not start (is the media built?)");
    atexit(remove_folder);
    fflush(stdout);
    if (!freopen("/dev/null", "w", stdout)) fuzz_fail("cannot silence standard output");
}

void fuzz_own_folder(const char* name) {
    std::error_code ec;
    fs::remove(fs::path(folder->path()) / name, ec);
    fs::create_directory(fs::path(folder->path()) / name, ec);
    if (ec) fuzz_fail("cannot make a folder of our own");
}

void fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = fopen(name, "wb");
    if (!f) fuzz_fail("cannot write the input file");
    if (size && fwrite(data, 1, size, f) != size) fuzz_fail("short write of the input file");
    fclose(f);
}

TestControls& fuzz_controls() { return *controls; }

bool fuzz_in_game() { return game_state == STATE_PLAYING || game_state == STATE_SHIP_LOST; }

void fuzz_back_to_menu() {
    if (record_file) replay_record_run(input_bits, 1, 1);
    if (playback_file) replay_read_run(1, 0);
    if (record.play_mode != PLAY_LIVE) {
        record.skill = saved_skill;
        record.play_mode = PLAY_LIVE;
    }
    stop_music();
    set_paused(0);
    reset_particles();
    reset_debris();
    game_state = STATE_MAIN_MENU;
    menu_page = STATE_MAIN_MENU;
    menu_cursor = 0;
    input_latch = 0;
    controls->clear();
}

void fuzz_fail(const char* what) {
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}
