// Screenshots for the AppStream metainfo: the real game's screens, played
// headless from a stored replay and enlarged three times with sharp pixels.
// Usage: screenshots <output folder>
// Writes main-menu.png, flight-<style>.png for two level styles and game-over.png.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "support/style_screens.h"

namespace {

const int WIDTH = 320, HEIGHT = 240, SCALE = 3;
const int FRAMES_TO_MENU = INTRO_FRAMES + 15;
struct Flight {
    const char* style;
    int frame;
};
const Flight FLIGHTS[] = {{"reef", 900}, {"lava", 1500}};

bool write_png(const std::string& path, const std::vector<uint8_t>& rgb) {
    const int w = WIDTH * SCALE, h = HEIGHT * SCALE;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row((size_t)w * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) row[(size_t)x * 3 + c] = rgb[((size_t)(y / SCALE) * WIDTH + x / SCALE) * 3 + c];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& rgb) {
    const std::string path = folder + "/" + name;
    if (rgb.empty() || !write_png(path, rgb)) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", path.c_str());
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
    const std::string out = std::filesystem::absolute(argv[1], ec).string();
    std::filesystem::create_directories(out, ec);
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
    failures += !save(out, "main-menu.png", screen_rgb(screen));

    const std::string replay = stored_replay_path(STORED_REPLAYS[0]);
    for (const Flight& flight : FLIGHTS) {
        offer_only_style(folder, flight.style);
        rescan_styles();
        misc_random_seed(12345u, 67890u, 13579u);
        input_latch = 0;
        std::vector<uint8_t> rgb;
        int frame = 0;
        play_replay_to_game_over(controls, replay.c_str(), 30000, [&] {
            if (frame++ == flight.frame) rgb = screen_rgb(screen);
        });
        failures += !save(out, std::string("flight-") + flight.style + ".png", rgb);
        if (&flight == &FLIGHTS[0]) failures += !save(out, "game-over.png", game_state == STATE_GAME_OVER ? screen_rgb(screen) : std::vector<uint8_t>());
        controls.key(SDLK_x);
        for (int i = 0; i < 3 && game_state == STATE_GAME_OVER; i++) run_frame();
        controls.clear();
    }
    stop_game();
    return failures ? 1 : 0;
}
