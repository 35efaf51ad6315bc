// Screenshots for the AppStream metainfo: the real game's screens, played
// headless from a stored replay and enlarged three times with sharp pixels.
// Usage: screenshots <output folder>
// Writes main-menu.png, flight-<style>.png for two level styles and game-over.png.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "png_writer.h"
#include "support/game_fixture.h"
#include "support/style_screens.h"

namespace {

const int WIDTH = 320, HEIGHT = 240, SCALE = 3;
const int FRAMES_TO_MENU = INTRO_FRAMES + 15;
struct Flight {
    const char* style;
    int frame;
};
// Order matters: the first style is the one offered when the game starts, and its replay also
// supplies the game-over picture.
const Flight FLIGHTS[] = {{"reef", 900}, {"lava", 1500}};

// The screen enlarged SCALE times with sharp pixels.
std::vector<uint8_t> enlarged(const std::vector<uint8_t>& rgb) {
    // Three bytes per pixel. Integer division by SCALE repeats each source pixel: columns 0 to 2
    // read source column 0, columns 3 to 5 read column 1, and rows work the same way.
    std::vector<uint8_t> big((size_t)WIDTH * SCALE * HEIGHT * SCALE * 3);
    for (int y = 0; y < HEIGHT * SCALE; y++)
        for (int x = 0; x < WIDTH * SCALE; x++)
            std::copy_n(&rgb[((size_t)(y / SCALE) * WIDTH + x / SCALE) * 3], 3, &big[((size_t)y * WIDTH * SCALE + x) * 3]);
    return big;
}

bool save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& rgb) {
    const std::string path = folder + "/" + name;
    // This text is printed when rgb is empty: the test below then stops before write_png, and
    // enlarged never indexes an empty vector.
    std::string reason = "the game did not reach this screen";
    if (rgb.empty() || !write_png(path, WIDTH * SCALE, HEIGHT * SCALE, enlarged(rgb), reason)) {
        std::fprintf(stderr, "screenshots: %s: %s\n", path.c_str(), reason.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots <output folder>\n");
        return 2;
    }
    std::error_code ec;
    // Resolved before the game starts, so a later change of working folder cannot move the output.
    const std::string out = std::filesystem::absolute(argv[1], ec).string();
    std::filesystem::create_directories(out, ec);
    // SDL reads these when it initialises, so they must be set before the game starts. The final 1
    // replaces a value already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TempFolder folder;
    offer_only_style(folder, FLIGHTS[0].style);
    folder.link_media();
    TestControls controls;
    if (start_game_here() != 0) {
        std::fprintf(stderr, "screenshots: the game did not start\n");
        return 1;
    }
    int failures = 0;
    for (int i = 0; i < FRAMES_TO_MENU; i++) run_frame();
    // save returns true on success, so the negation adds one per failure. The run carries on to
    // the other pictures and reports failure in the exit code.
    failures += !save(out, "main-menu.png", screen_rgb(screen));

    for (const Flight& flight : FLIGHTS) {
        const StyleScreens shots = stored_game_screens(folder, controls, flight.style, flight.frame);
        failures += !save(out, std::string("flight-") + flight.style + ".png", shots.flight);
        // Compares addresses, which works only because the loop takes flight by reference; a copy
        // would never match the first element.
        if (&flight == &FLIGHTS[0]) failures += !save(out, "game-over.png", shots.game_over);
    }
    stop_game();
    return failures ? 1 : 0;
}
