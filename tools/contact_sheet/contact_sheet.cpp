// Contact sheet: the game-over screen of every shipped level style on one PNG,
// each tile the real screen of a stored replay played to its end headless.
// Usage: contact_sheet <output.png> [frame]
// With a frame number the tiles show that frame of the replayed flight instead,
// with its replay captions.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "core/text.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "support/style_screens.h"

namespace {

const int TILE_W = 320, TILE_H = 240, LABEL_H = 20, COLUMNS = 4;

bool write_png(const char* path, int width, int height, const std::vector<uint8_t>& rgb) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) png_write_row(png, (png_const_bytep)&rgb[(size_t)y * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// The style's name in the game font, white on the sheet's dark label strip.
void draw_label(std::vector<uint8_t>& sheet, int sheet_w, int x0, int y0, const char* name) {
    SDL_Surface* strip = create_screen_like_surface(TILE_W, LABEL_H, SDL_SWSURFACE);
    SDL_FillRect(strip, nullptr, SDL_MapRGB(strip->format, 24, 24, 32));
    int w = 0, h = 0;
    measure_text(name, &w, &h);
    draw_text(strip, name, (int16_t)(TILE_W / 2 - w / 2), (int16_t)(LABEL_H / 2 - h / 2), 255, 255, 255);
    const std::vector<uint8_t> rgb = screen_rgb(strip);
    for (int y = 0; y < LABEL_H; y++)
        for (int x = 0; x < TILE_W; x++)
            for (int c = 0; c < 3; c++)
                sheet[((size_t)(y0 + y) * sheet_w + x0 + x) * 3 + c] = rgb[((size_t)y * TILE_W + x) * 3 + c];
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
    const std::string replay = stored_replay_path(STORED_REPLAYS[0]);
    for (int s = 0; s < SHIPPED_STYLE_COUNT; s++) {
        offer_only_style(folder, SHIPPED_STYLES[s]);
        rescan_styles();
        // The same rock pairs and ship colours every run, so the sheet is comparable.
        misc_random_seed(12345u, 67890u, 13579u);
        input_latch = 0;
        std::vector<uint8_t> rgb;
        int frame = 0;
        const int played = play_replay_to_game_over(controls, replay.c_str(), 30000, [&] {
            if (frame++ == flight_frame) rgb = screen_rgb(screen);
        });
        if (played < 0 || game_state != STATE_GAME_OVER || (flight_frame >= 0 && rgb.empty())) {
            std::fprintf(stderr, "contact_sheet: %s did not reach the game-over screen\n", SHIPPED_STYLES[s]);
            return 1;
        }
        if (flight_frame < 0) rgb = screen_rgb(screen);
        const int x0 = (s % COLUMNS) * TILE_W, y0 = (s / COLUMNS) * (TILE_H + LABEL_H);
        for (int y = 0; y < TILE_H; y++)
            for (int x = 0; x < TILE_W * 3; x++)
                sheet[((size_t)(y0 + y) * sheet_w) * 3 + (size_t)x0 * 3 + x] = rgb[(size_t)y * TILE_W * 3 + x];
        draw_label(sheet, sheet_w, x0, y0 + TILE_H, SHIPPED_STYLES[s]);
        // Leave the game-over screen for the menus, as a player would.
        controls.key(SDLK_x);
        for (int i = 0; i < 3 && game_state == STATE_GAME_OVER; i++) run_frame();
        controls.clear();
    }
    stop_game();
    if (!write_png(out.c_str(), sheet_w, sheet_h, sheet)) {
        std::fprintf(stderr, "contact_sheet: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("contact_sheet: wrote %s\n", out.c_str());
    return 0;
}
