// Test support: a fresh game folder per test, the real start-up under SDL's
// dummy drivers, and frames run headless with chosen controls.
#pragma once
#include <SDL/SDL.h>

#include <string>

#include "core/platform.h"

// Makes a temporary folder, makes it the working folder, and removes it again.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    // Links the generated media folders (font, Images, sounds, bscript, music) in.
    void link_media();
    // Copies one media folder instead of linking it, so a test may change it.
    void copy_media_folder(const char* name);
    void write_file(const char* name, const std::string& bytes);
    std::string read_file(const char* name) const;

private:
    std::string path_;
    std::string old_cwd_;
};

// Held controls a test sets before running frames.
struct TestControls {
    HeldControls held{};
    TestControls() { platform_set_test_controls(&held); }
    ~TestControls() { platform_set_test_controls(nullptr); }
    void clear() { held = HeldControls{}; }
    void key(int sym, bool down = true) { held.keys[sym] = down; }
    void button(int b, bool down = true) { held.buttons[b] = down; }
};

// Starts the whole game in a fresh folder with the generated media.
class GameFixture {
public:
    explicit GameFixture(bool with_media = true);
    ~GameFixture();
    int started() const { return started_; }
    void run_frames(int n);
    // Holds a key for n frames, then lets go for one frame.
    void press(int key, int frames = 1);
    TempFolder folder;
    TestControls controls;

private:
    int started_ = -1;
};

// A key pressed for one frame and let go for one.
void tap(TestControls& c, int key);
// Runs frames, confirming game-over and high score pages, until the main menu.
void to_main_menu(TestControls& c);

// The fixture's starting step split out, for tests that prepare files first.
int start_game_here();
// Returns what shutdown returns (0 when there was no game to stop).
int stop_game();

// Pixel helpers for a 16-bit surface.
uint16_t get_pixel16(SDL_Surface* s, int x, int y);
void put_pixel16(SDL_Surface* s, int x, int y, uint16_t v);
// Whether the two surfaces hold the same pixels in the rectangle [x0,x1) x [y0,y1).
bool same_pixels(SDL_Surface* a, SDL_Surface* b, int x0, int y0, int x1, int y1);
