// Fuzzes background pictures: any bytes as a BMP of any size and depth, fitted, rippled and drawn.
#include "app/startup.h"
#include "app/states.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "support/fuzz_game.h"

namespace {

const char* const PICTURE = "fuzz.bmp";

void check_fitted(SDL_Surface* s) {
    if (!s) return;
    if (s->w != BACKGROUND_WIDTH || s->h != BACKGROUND_HEIGHT) fuzz_fail("picture not fitted to 160x120");
    if (s->format->BitsPerPixel != 16 || s->pitch != BACKGROUND_WIDTH * 2) fuzz_fail("picture rows not 160 pixels");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_start_game(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(PICTURE, data, size);
    SDL_Surface* source = load_background_picture(PICTURE);
    check_fitted(source);
    SDL_Surface* shown = load_background_picture(PICTURE);
    check_fitted(shown);
    // In place of the menu picture: the ripple refracts it and the menus draw it.
    release_backgrounds();
    background_source = source;
    background_shown = shown;
    ripple_reset();
    ripple_disturb(80, 60, 400);
    for (int i = 0; i < 3; i++) ripple_step();
    game_state = STATE_MAIN_MENU;
    render_state();
    return 0;
}
