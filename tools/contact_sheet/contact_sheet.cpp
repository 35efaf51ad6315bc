// Contact sheet: the game-over screen of every shipped level style on one PNG,
// each tile the real screen of a stored replay played to its end headless.
// Usage: contact_sheet <output.png> [frame]
// With a frame number the tiles show that frame of the replayed flight instead,
// with its replay captions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "core/text.h"
#include "png_writer.h"
#include "support/game_fixture.h"
#include "support/style_screens.h"

namespace {

const int TILE_W = 320, TILE_H = 240, LABEL_H = 20, COLUMNS = 4;

// A tile of w x h pixels into the sheet at x0, y0.
void paste(std::vector<uint8_t>& sheet, int sheet_w, int x0, int y0, const std::vector<uint8_t>& tile, int w, int h) {
    for (int y = 0; y < h; y++)
        std::copy_n(&tile[(size_t)y * w * 3], (size_t)w * 3, &sheet[((size_t)(y0 + y) * sheet_w + x0) * 3]);
}

// The style's name in the game font, white on the sheet's dark label strip.
void draw_label(std::vector<uint8_t>& sheet, int sheet_w, int x0, int y0, const char* name) {
    SDL_Surface* strip = create_screen_like_surface(TILE_W, LABEL_H, SDL_SWSURFACE);
    SDL_FillRect(strip, nullptr, SDL_MapRGB(strip->format, 24, 24, 32));
    int w = 0, h = 0;
    measure_text(name, &w, &h);
    draw_text(strip, name, (int16_t)(TILE_W / 2 - w / 2), (int16_t)(LABEL_H / 2 - h / 2), 255, 255, 255);
    paste(sheet, sheet_w, x0, y0, screen_rgb(strip), TILE_W, LABEL_H);
    SDL_FreeSurface(strip);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: contact_sheet <output.png> [frame]\n");
        return 2;
    }
    const int flight_frame = argc == 3 ? std::atoi(argv[2]) : -1;
    const std::string out = argv[1][0] == '/' ? argv[1] : std::string(std::getenv("PWD") ? std::getenv("PWD") : ".") + "/" + argv[1];
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TempFolder folder;
    offer_only_style(folder, SHIPPED_STYLES[0]);
    folder.link_media();
    TestControls controls;
    if (start_game_here() != 0) {
        std::fprintf(stderr, "contact_sheet: the game did not start\n");
        return 1;
    }
    const int rows = (SHIPPED_STYLE_COUNT + COLUMNS - 1) / COLUMNS;
    const int sheet_w = COLUMNS * TILE_W, sheet_h = rows * (TILE_H + LABEL_H);
    std::vector<uint8_t> sheet((size_t)sheet_w * sheet_h * 3, 0);
    for (int s = 0; s < SHIPPED_STYLE_COUNT; s++) {
        const StyleScreens shots = stored_game_screens(folder, controls, SHIPPED_STYLES[s], flight_frame);
        const std::vector<uint8_t>& tile = flight_frame >= 0 ? shots.flight : shots.game_over;
        if (shots.game_over.empty() || tile.empty()) {
            std::fprintf(stderr, "contact_sheet: %s did not reach the game-over screen\n", SHIPPED_STYLES[s]);
            return 1;
        }
        const int x0 = (s % COLUMNS) * TILE_W, y0 = (s / COLUMNS) * (TILE_H + LABEL_H);
        paste(sheet, sheet_w, x0, y0, tile, TILE_W, TILE_H);
        draw_label(sheet, sheet_w, x0, y0 + TILE_H, SHIPPED_STYLES[s]);
    }
    stop_game();
    std::string reason;
    if (!write_png(out, sheet_w, sheet_h, sheet, reason)) {
        std::fprintf(stderr, "contact_sheet: %s: %s\n", out.c_str(), reason.c_str());
        return 1;
    }
    std::printf("contact_sheet: wrote %s\n", out.c_str());
    return 0;
}
