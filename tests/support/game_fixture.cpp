// Temporary game folders, start-up and shutdown for tests and benchmarks.
#include "support/game_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "app/states.h"

namespace fs = std::filesystem;

namespace {
const char* const MEDIA_FOLDERS[] = {"font", "Images", "sounds", "bscript", "music"};
// Set only by a successful start, so stop_game can be called after a failed start or twice without
// calling shutdown again.
bool game_running = false;
}

TempFolder::TempFolder() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
    char tmpl[] = "/tmp/skerrow-test-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (!made) abort();
    path_ = made;
    if (chdir(path_.c_str()) != 0) abort();
}

TempFolder::~TempFolder() {
    // The process leaves the folder before it is deleted, so that it is not left with a working
    // folder that no longer exists.
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) {
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempFolder::link_media() {
    for (const char* name : MEDIA_FOLDERS) {
        fs::path target = fs::path(SKERROW_MEDIA_DIR) / name;
        std::error_code ec;
        // An entry that is already there is kept, so a folder the test copied or wrote itself is
        // not replaced by a link.
        if (!fs::exists(fs::path(path_) / name)) fs::create_directory_symlink(target, fs::path(path_) / name, ec);
    }
}

void TempFolder::copy_media_folder(const char* name) {
    std::error_code ec;
    // Takes away the link made by link_media, not the media behind it. If the link stayed, the
    // copy below would write into the shared media folder.
    fs::remove(fs::path(path_) / name, ec);
    fs::copy(fs::path(SKERROW_MEDIA_DIR) / name, fs::path(path_) / name, fs::copy_options::recursive, ec);
}

void TempFolder::write_file(const char* name, const std::string& bytes) {
    fs::path p = fs::path(path_) / name;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string TempFolder::read_file(const char* name) const {
    std::ifstream in(fs::path(path_) / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int start_game_here() {
    // The last argument 0 leaves a driver already set in the environment in force.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    int result = startup(VIDEO_FLAGS_WINDOWED);
    game_running = result == 0;
    return result;
}

int stop_game() {
    const int result = game_running ? shutdown() : 0;
    game_running = false;
    return result;
}

GameFixture::GameFixture(bool with_media) {
    // The media must be in place before the game starts.
    if (with_media) folder.link_media();
    started_ = start_game_here();
}

// The game stops in the destructor's body, before the members are destroyed, so its temporary
// folder still exists at that time.
GameFixture::~GameFixture() { stop_game(); }

void GameFixture::run_frames(int n) {
    for (int i = 0; i < n; i++) run_frame();
}

void GameFixture::press(int key, int frames) {
    controls.key(key, true);
    run_frames(frames);
    controls.key(key, false);
    // One more frame lets the game see the key released.
    run_frame();
}

void tap(TestControls& c, int key) {
    c.key(key);
    run_frame();
    c.key(key, false);
    run_frame();
}

void to_main_menu(TestControls& c) {
    // Both loops have a frame limit, so a game stuck in some state ends the loop instead of
    // hanging the test. The caller checks game_state to know whether the menu was reached.
    for (int i = 0; i < 2000 && game_state == STATE_INTRO; i++) run_frame();
    for (int i = 0; i < 20000 && game_state != STATE_MAIN_MENU; i++) {
        c.clear();
        run_frame();
        if (game_state == STATE_GAME_OVER || game_state == STATE_HIGH_SCORES) tap(c, SDLK_x);
    }
}

bool same_pixels(SDL_Surface* a, SDL_Surface* b, int x0, int y0, int x1, int y1) {
    // x1 and y1 are outside the compared area, and an empty area counts as the same.
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (get_pixel16(a, x, y) != get_pixel16(b, x, y)) return false;
    return true;
}

uint16_t get_pixel16(SDL_Surface* s, int x, int y) {
    // The pitch is the length of a row in bytes, padding included, and a pixel takes 2 bytes. The
    // surface must be 16-bit and the point inside it, as neither is checked.
    return *(const uint16_t*)((const uint8_t*)s->pixels + y * s->pitch + x * 2);
}

void put_pixel16(SDL_Surface* s, int x, int y, uint16_t v) {
    *(uint16_t*)((uint8_t*)s->pixels + y * s->pitch + x * 2) = v;
}
