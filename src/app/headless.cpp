// Headless start-up, the clean state every replay starts from, and frames
// with the pixel work left out.
#include "app/headless.h"

#include <SDL/SDL.h>

#include "app/states.h"
#include "audio/audio.h"
#include "core/controls.h"
#include "core/platform.h"
#include "core/record.h"
#include "core/tables.h"
#include "core/video.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "particles/ramp.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "shapes/shape.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

namespace {

// The window's pixel format; the pictures and colours of a headless game are
// never shown, but rock must still map to non-zero pixels as it does on screen.
const Uint32 RED_MASK = 0xF800, GREEN_MASK = 0x07E0, BLUE_MASK = 0x001F;

// Shared by headless_startup and pixel_work_off, and kept between uses; only headless_shutdown
// frees it.
SDL_Surface* offscreen = nullptr;

// What pixel_work_off replaces and pixel_work_on puts back. The pointers are borrowed, so the
// surfaces and the font must not be freed or replaced while off is true.
struct Kept {
    bool off = false;
    SDL_Surface* screen;
    SDL_Surface* play_surface;
    SDL_Surface* terrain_surface;
    SDL_Surface* bottom_bar_image;
    TTF_Font* game_font;
    int audio_enabled;
} kept;

}  // namespace

int headless_startup() {
    reset_state_globals();
    offscreen = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, RED_MASK, GREEN_MASK, BLUE_MASK, 0);
    if (!offscreen) return 1;
    screen = offscreen;
    screen_width = 320;
    screen_height = 240;
    play_surface = terrain_surface = panel_surface = bottom_bar_image = nullptr;
    game_font = nullptr;
    audio_enabled = 0;
    audio_device_open = 0;
    // No one is at the controls: a replay's pause control is never pressed.
    platform_set_test_controls(&NOTHING_HELD);
    init_ship();
    init_cursor_star();
    build_trig_tables();
    build_particle_ramp();
    build_refraction_table();
    // Comes last, after the tables are built, so the first replay starts from the same state as
    // one played after another.
    reset_for_replay();
    return 0;
}

void headless_shutdown() {
    replay_read_run(1, 0);
    release_backgrounds();
    platform_set_test_controls(nullptr);
    // Both names may point at one surface, so screen is cleared before the free and is not left
    // dangling.
    if (screen == offscreen) screen = nullptr;
    SDL_FreeSurface(offscreen);
    offscreen = nullptr;
}

void reset_for_replay() {
    replay_read_run(1, 0);
    replay_restore_player_settings();
    reset_state_globals();
    random_reset_all();
    record_set_defaults();
    record.play_mode = PLAY_LIVE;
    input_bits = 0;
    prev_input_bits = 0;
    replay_run_count = 0;
    replay_buffer_pos = 0;
    saved_skill = 0;
    game_seed = 0;
    next_game_day = -1;
    forced_level_style = -1;
    replay_started_this_frame = 0;
    game_over_timer = GAME_OVER_FRAMES;
    debris_frozen = 0;
    scroll_pending = 0;
    stage_bonus_given = 0;
    frame_input = FrameInput{};
    reset_particles();
    reset_debris();
    dot_count = 0;
    ripple_reset();
    reset_ship();
}

void pixel_work_off() {
    // A second call in a row must not save again: it would overwrite the real screen and surfaces
    // with the off-screen one and the nulls.
    if (kept.off) return;
    // The values go in by position, so their order must match the fields of Kept.
    kept = {true, screen, play_surface, terrain_surface, bottom_bar_image, game_font, audio_enabled};
    // Made once, in the current screen's pixel format, then reused by later calls. The first call
    // needs a screen that is already set.
    if (!offscreen)
        offscreen = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, screen->format->Rmask, screen->format->Gmask,
                                         screen->format->Bmask, 0);
    // If no surface could be made, drawing stays on the real screen.
    screen = offscreen ? offscreen : screen;
    play_surface = terrain_surface = bottom_bar_image = nullptr;
    game_font = nullptr;
    audio_enabled = 0;
}

void pixel_work_on() {
    // Without an earlier pixel_work_off the saved pointers are null, and restoring them would lose
    // the screen.
    if (!kept.off) return;
    screen = kept.screen;
    play_surface = kept.play_surface;
    terrain_surface = kept.terrain_surface;
    bottom_bar_image = kept.bottom_bar_image;
    game_font = kept.game_font;
    audio_enabled = kept.audio_enabled;
    kept.off = false;
}
