// Real screens of the game over each level style.
#include "play/play.h"
#include "support/style_screens.h"

#include <filesystem>

#include "app/states.h"
#include "core/controls.h"
#include "core/video.h"
#include "levels/levels.h"
#include "random/random.h"
#include "replay/replay.h"

namespace fs = std::filesystem;

const char* const SHIPPED_STYLES[8] = {"nebula", "reef", "lava", "aurora", "dunes", "giant", "pool", "neon"};
const char* const STORED_REPLAYS[3] = {"classic-easy.replay", "arcade-hard.replay", "adrenaline-easy.replay"};

// Climbs from this source file's folder to tests, so the source tree must still be where it was
// compiled.
std::string stored_replay_path(const char* file) {
    return (fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "replays" / file).string();
}

void offer_only_style(TempFolder& folder, const std::string& style) {
    const fs::path dir = fs::path(folder.path()) / "bscript";
    std::error_code ec;
    // If bscript is a symbolic link, this removes the link and leaves the media folder behind it
    // alone.
    fs::remove_all(dir, ec);
    fs::create_directory(dir, ec);
    fs::copy_file(fs::path(SKERROW_MEDIA_DIR) / "bscript" / (style + ".lev"), dir / (style + ".lev"), ec);
}

void rescan_styles() { scan_level_styles(); }

int play_replay_to_game_over(TestControls& controls, const char* path, int max_frames,
                             const std::function<void()>& after_frame) {
    controls.clear();
    snprintf(replay_path, sizeof replay_path, "%s", path);
    if (start_replay() != 1) return -1;
    // The frame in which a menu starts a replay ends its update there and draws.
    render_state();
    after_frame();
    int frames = 0;
    // The starting frame is not counted, so a return of 100 means after_frame ran 101 times.
    while (game_in_flight() && frames < max_frames) {
        run_frame();
        frames++;
        after_frame();
    }
    return frames;
}

StyleScreens stored_game_screens(TempFolder& folder, TestControls& controls, const char* style, int flight_frame) {
    offer_only_style(folder, style);
    rescan_styles();
    // Seeded right before the replay starts, so that each run draws the same misc numbers from
    // there on.
    misc_random_seed(12345u, 67890u, 13579u);
    input_latch = 0;
    StyleScreens shots;
    int frame = 0;
    play_replay_to_game_over(controls, stored_replay_path(STORED_REPLAYS[0]).c_str(), 30000, [&] {
        // Frame 0 is the starting draw, so flight_frame 5 is the screen after the fifth run_frame.
        // A negative number matches nothing.
        if (frame++ == flight_frame) shots.flight = screen_rgb(screen);
    });
    if (game_state == STATE_GAME_OVER) shots.game_over = screen_rgb(screen);
    controls.key(SDLK_x);
    // Stops as soon as the state changes, so the held key is not carried further into the menus;
    // three frames are the most it waits.
    for (int i = 0; i < 3 && game_state == STATE_GAME_OVER; i++) run_frame();
    controls.clear();
    return shots;
}

// Reads through get_pixel16, so the surface must have 16-bit pixels; the masks and shifts allow
// either 5 or 6 bits per channel.
std::vector<uint8_t> screen_rgb(SDL_Surface* s) {
    std::vector<uint8_t> rgb((size_t)s->w * s->h * 3);
    const SDL_PixelFormat* f = s->format;
    const uint32_t masks[3] = {f->Rmask, f->Gmask, f->Bmask};
    const int shifts[3] = {f->Rshift, f->Gshift, f->Bshift};
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++) {
            const uint32_t p = get_pixel16(s, x, y);
            for (int c = 0; c < 3; c++) {
                // A channel of n bits spans the display's full range: 31 of 31 is 255, not 248.
                const uint32_t top = masks[c] >> shifts[c];
                const uint32_t v = (p & masks[c]) >> shifts[c];
                // Adding top / 2 rounds to the nearest value: 16 of 31 gives (4080 + 15) / 31 =
                // 132, and 32 of 63 gives 130. A channel without a mask becomes 0 instead of
                // dividing by zero.
                rgb[((size_t)y * s->w + x) * 3 + c] = (uint8_t)(top ? (v * 255 + top / 2) / top : 0);
            }
        }
    SDL_UnlockSurface(s);
    return rgb;
}
