// Start-up, the frame loop and shutdown.
#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <iterator>
#include <string>

#include "proof/digest.h"
#endif

#include "app/ghosts.h"
#include "app/states.h"
#include "audio/audio.h"
#include "core/controls.h"
#include "core/files.h"
#include "core/folder_lock.h"
#include "core/notice.h"
#include "core/platform.h"
#include "core/record.h"
#include "core/text.h"
#include "core/tables.h"
#include "levels/levels.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "particles/ramp.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/daily.h"
#include "random/random.h"
#include "replay/replay.h"
#include "scores/scores.h"
#include "shapes/shape.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

const char* const FONT_PATH = "font/Digirtu_.ttf";

int32_t frame_ms = 25;
uint32_t last_frame_tick = 0;

namespace {

// The descriptor holding the game folder's lock, from start-up to the end.
int folder_lock = -1;

// One copy of the game writes a folder: a second one started there says so
// and quits before it reads or writes anything of the player's.
bool take_folder_lock() {
    // A start-up in this process that never shut down held some folder: let it go.
    unlock_game_folder(folder_lock);
    int holder = 0;
    folder_lock = lock_game_folder(".", &holder);
    if (folder_lock >= 0 || errno != EWOULDBLOCK) return true;
    char here[4096];
    const char* folder = getcwd(here, sizeof here) ? here : ".";
    char process[32] = "";
    if (holder > 0) snprintf(process, sizeof process, " (process %d)", holder);
    fprintf(stderr, "%s: %s: Skerrow is already running in this game folder%s; this copy quits and writes nothing\n",
            program_invocation_short_name, folder, process);
    fflush(stderr);
    show_notice("Skerrow is already running here");
    return false;
}

// A font cut short or broken inside may open and still lack its letters.
bool font_draws_every_letter(TTF_Font* font) {
    for (Uint16 c = ' '; c <= '~'; c++) {
        int minx, maxx, miny, maxy, advance;
        if (TTF_GlyphMetrics(font, c, &minx, &maxx, &miny, &maxy, &advance) != 0) return false;
    }
    return true;
}

// SDL, the window and the sound device. Returns 0, or the exit code after
// saying what failed.
int open_screen(Uint32 video_flags) {
    screen_width = 320;
    screen_height = 240;
    reset_state_globals();
    SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);
    // Apart from the rest: SDL stops at the first subsystem that fails, and a
    // machine without sound must keep its game pad.
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    SDL_ShowCursor(SDL_DISABLE);
    screen = SDL_SetVideoMode(screen_width, screen_height, 16, video_flags);
    if (!screen) {
        printf("SDL_SetVideoMode screen not initialised.\n");
        fflush(stdout);
        SDL_Quit();
        return 2;
    }
    SDL_ShowCursor(SDL_DISABLE);
    SDL_WM_SetCaption("Skerrow", nullptr);
    joystick = SDL_NumJoysticks() > 0 ? SDL_JoystickOpen(0) : nullptr;
    TTF_Init();
    open_audio_device();
    return 0;
}

// The font, once the screen is open. Returns 0, or the exit code after saying
// what failed, with the screen closed.
int open_font() {
    // Looked at first as every media file is: a FIFO in its place would hang the start.
    FILE* font_file = open_media_file(FONT_PATH);
    const int font_error = errno;
    if (font_file) fclose(font_file);
    game_font = font_file ? TTF_OpenFont(FONT_PATH, 14) : nullptr;
    if (game_font && !font_draws_every_letter(game_font)) {
        TTF_CloseFont(game_font);
        game_font = nullptr;
    }
    if (!game_font) {
        printf("Couldn't open font %s.\n", FONT_PATH);
        fflush(stdout);
        fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, FONT_PATH,
                font_file ? "damaged: not a font the game can draw its letters with"
                          : font_error == ENOENT ? "missing" : "cannot be read");
        fflush(stderr);
        Mix_CloseAudio();
        TTF_Quit();
        SDL_Quit();
        screen = nullptr;
        return 3;
    }
    return 0;
}

// SDL, the window, the font and the sound device. Returns 0, or the exit code
// after saying what failed.
int open_display(Uint32 video_flags) {
    const int failed = open_screen(video_flags);
    return failed ? failed : open_font();
}

void build_tables() {
    init_ship();
    init_cursor_star();
    build_trig_tables();
    build_particle_ramp();
    reset_particles();
    reset_debris();
}

void create_surfaces() {
    play_surface = create_screen_like_surface(160, 120, SDL_HWSURFACE);
    terrain_surface = create_screen_like_surface(160, 120, SDL_HWSURFACE);
    panel_surface = create_screen_like_surface(200, 100, SDL_HWSURFACE);
    SDL_FillRect(panel_surface, nullptr, SDL_MapRGB(screen->format, 255, 255, 255));
}

// Everything open_display, create_surfaces and the pictures hold.
void close_display() {
    release_text_cache();
    race_release();
    if (game_font) TTF_CloseFont(game_font);
    game_font = nullptr;
    TTF_Quit();
    screen = nullptr;  // owned by SDL, goes with SDL_Quit
    SDL_FreeSurface(play_surface);
    play_surface = nullptr;
    SDL_FreeSurface(terrain_surface);
    terrain_surface = nullptr;
    release_backgrounds();
    SDL_FreeSurface(key_back_image);
    key_back_image = nullptr;
    SDL_FreeSurface(key_ok_image);
    key_ok_image = nullptr;
    SDL_FreeSurface(panel_surface);
    panel_surface = nullptr;
    SDL_FreeSurface(bottom_bar_image);
    bottom_bar_image = nullptr;
    joystick = nullptr;
    SDL_Quit();
}

}  // namespace

namespace {

// Start-up in steps, run in this order, each returning 0 or the exit code
// after saying what failed: the browser runs one a task, so the page answers
// between them.
int open_screen_step(Uint32 video_flags) {
    printf("Startup.\n");
    fflush(stdout);
    return open_screen(video_flags);
}

int open_font_step(Uint32) { return open_font(); }

int folder_lock_step(Uint32) {
    if (take_folder_lock()) return 0;
    Mix_CloseAudio();
    close_display();
    return EXIT_FOLDER_IN_USE;
}

int sound_step(Uint32) {
    uint32_t t = platform_ticks();
    game_random_seed(t);
    misc_random_seed(t, 2u * t, 3u * t);

    audio_init();
    printf("If you can read this then your Serial Cable is working!\n");
    fflush(stdout);
    return 0;
}

int tables_step(Uint32) {
    build_tables();

    frame_ms = 25;
    last_frame_tick = platform_ticks();

    create_surfaces();
    return 0;
}

int settings_step(Uint32) {
    // Every file the game reads and writes is in its working folder.
    set_player_folder(".");
    // The whole line went to stderr; the screen has room for the gist.
    if (!load_settings().empty()) show_notice("Broken settings reset");
    mkdir("HiScore", 0777);
    resume_score_entry();
    record.play_mode = PLAY_LIVE;
    apply_sfx_volume();
    apply_music_volume();
    return 0;
}

int levels_step(Uint32) {
    reset_particles();
    reset_debris();
    scan_level_styles();
    build_refraction_table();
    return 0;
}

int title_step(Uint32) {
    choose_background(BACKGROUND_TITLE);
    reset_terrain(1);
    load_key_images();
    bottom_bar_image = load_display_bmp("Images/BottomBar.bmp");

    game_state = STATE_INTRO;
    intro_frames = 0;
    before_daily_climb = prepare_day_ghosts;
    return 0;
}

int (*const START_STEPS[])(Uint32) = {open_screen_step, open_font_step, folder_lock_step, sound_step,
                                      tables_step, settings_step, levels_step, title_step};

}  // namespace

int startup(Uint32 video_flags) {
    for (auto step : START_STEPS) {
        const int failed = step(video_flags);
        if (failed) return failed;
    }
    return 0;
}

int viewer_startup(Uint32 video_flags) {
    const int failed = open_display(video_flags);
    if (failed) return failed;
    audio_init();
    build_tables();
    create_surfaces();
    // The player's volumes; nothing of the folder is written.
    load_settings();
    record.play_mode = PLAY_LIVE;
    scan_level_styles();
    build_refraction_table();
    bottom_bar_image = load_display_bmp("Images/BottomBar.bmp");
    // The viewer's own keys never reach the game.
    platform_set_test_controls(&NOTHING_HELD);
    return 0;
}

void viewer_shutdown() {
    replay_read_run(1, 0);
    audio_shutdown();
    platform_set_test_controls(nullptr);
    close_display();
}

void main_loop() {
    while (!quit_requested) {
        SDL_Event event;
        if (platform_poll_event(&event) && event.type == SDL_QUIT) {
            quit_requested = 1;
            return;
        }
        platform_wait_until(last_frame_tick + (uint32_t)frame_ms);
        last_frame_tick = platform_ticks();
        run_frame();
        if (platform_button_held(PAD_BUTTON_PAUSE) && !paused && game_state == STATE_PLAYING) set_paused(1);
    }
}

int shutdown() {
    // Leaving mid-game keeps what was played: the pending pairs are written.
    replay_abandon_recording();
    replay_read_run(1, 0);
    // Leaving during a replay saves the player's own settings, not the replay's.
    replay_restore_player_settings();
    audio_shutdown();
    race_end();
    before_daily_climb = nullptr;
    const int saved = save_settings();
    if (!saved) report_save_failure("settings", errno);
    close_display();
    set_player_folder("");
    // Only once everything is written may another copy take the folder.
    unlock_game_folder(folder_lock);
    folder_lock = -1;
    return saved ? 0 : EXIT_SETTINGS_NOT_SAVED;
}

int game_arguments(int argc, char** argv) {
    const char* name = program_invocation_short_name;
    if (argc == 1) return 0;
    if (argc == 3 && strcmp(argv[1], "--daily") == 0) {
        int64_t day;
        if (!parse_date(argv[2], &day)) {
            fprintf(stderr, "%s: --daily wants a date as YYYY-MM-DD, not %s\n", name, argv[2]);
            return 2;
        }
        if (day < DAILY_FIRST_DAY) {
            fprintf(stderr, "%s: the first daily climb was on %s\n", name, date_text(DAILY_FIRST_DAY).c_str());
            return 2;
        }
        if (day > daily_today()) {
            fprintf(stderr, "%s: %s is after today (UTC): its course is not out yet\n", name, argv[2]);
            return 2;
        }
        daily_chosen_day = day;
        return 0;
    }
    fprintf(stderr, "%s: the game takes no arguments but --daily YYYY-MM-DD\n", name);
    return 2;
}

#ifdef __EMSCRIPTEN__
namespace {

// The page's clock in ms at which the next frame is due.
double next_frame_due = 0;
// Game frames run since start-up, for the page's frame rate figures.
double frames_run = 0;

// The state digest of every frame of the live game, while the page asks for
// it: a test holds them to what the desktop's replay tool takes of the game's
// replay file. Frames the pause menu runs move no game on and are not taken.
bool digests_wanted = false;
uint64_t digests_base = 0;
std::string digest_lines;

void take_live_digest(bool was_flying, bool was_paused, uint64_t draws_before) {
    if (!digests_wanted || record.play_mode != PLAY_LIVE) return;
    if (!was_flying && game_in_flight()) {
        // The frame that starts a game is the replay's start, not its first frame.
        digests_base = draws_before;
        digest_lines.clear();
        return;
    }
    if (!was_flying || was_paused) return;
    char line[48];
    snprintf(line, sizeof line, "%016" PRIx64 "\n", digest_value(take_digest(digests_base)));
    digest_lines += line;
}

// Called at each of the browser's animation frames: runs as many game frames
// as 25 ms steps of the clock have passed, so the game keeps 40 a second
// whatever the display's rate. A page hidden for a while does not make up the
// frames it missed in one burst.
// Start-up steps still to run, one a call of the browser's loop.
size_t start_steps_run = 0;
Uint32 start_video_flags = 0;

void browser_frame() {
    if (start_steps_run <= std::size(START_STEPS)) {
        // A last step of the page's own: the screen's first copy sets up its colours.
        const int failed = start_steps_run < std::size(START_STEPS)
                               ? START_STEPS[start_steps_run](start_video_flags)
                               : (platform_prepare_screen(screen), 0);
        start_steps_run++;
        if (failed) emscripten_cancel_main_loop();
        // The game's clock starts once it has started.
        next_frame_due = std::max(emscripten_get_now(), platform_frames_held_until());
        return;
    }
    const double now = emscripten_get_now();
    // A notice on the screen: no frame until it has stood its time.
    if (now < platform_frames_held_until()) {
        next_frame_due = platform_frames_held_until();
        return;
    }
    if (now - next_frame_due > 200) next_frame_due = now;
    bool ran = false;
    while (now >= next_frame_due && !quit_requested && now >= platform_frames_held_until()) {
        SDL_Event event;
        while (platform_poll_event(&event)) {
        }
        last_frame_tick = platform_ticks();
        const bool was_flying = game_in_flight(), was_paused = paused != 0;
        const uint64_t draws_before = game_random_draws;
        run_frame();
        take_live_digest(was_flying, was_paused, draws_before);
        if (platform_button_held(PAD_BUTTON_PAUSE) && !paused && game_state == STATE_PLAYING) set_paused(1);
        next_frame_due += frame_ms;
        frames_run++;
        ran = true;
    }
    if (ran) platform_show_screen(screen);
    if (quit_requested) {
        emscripten_cancel_main_loop();
        const int status = shutdown();
        EM_ASM({ Module.skerrowQuit($0); }, status);
    }
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE double skerrow_frames_run() { return frames_run; }

// For the page that asks its board for a day's ghosts: the player's skill,
// and the player's own best of the day's course as the files claim (-1: none).
extern "C" EMSCRIPTEN_KEEPALIVE int skerrow_skill() { return record.skill; }
extern "C" EMSCRIPTEN_KEEPALIVE double skerrow_day_best(double day) {
    double best = -1;
    for (const GhostFile& f : ghost_files(daily_course((int64_t)day), (int64_t)day, nullptr))
        if (f.own && f.header.final_score > best) best = f.header.final_score;
    return best;
}

// Starts taking the live game's digests (from its next start), or stops.
extern "C" EMSCRIPTEN_KEEPALIVE void skerrow_take_digests(int on) {
    digests_wanted = on != 0;
    digest_lines.clear();
}
// One line a frame of the last live game started, in hexadecimal.
extern "C" EMSCRIPTEN_KEEPALIVE const char* skerrow_digests() { return digest_lines.c_str(); }

// The browser owns the loop: start-up, then one call a display frame; main returns at once.
int game_main(Uint32 video_flags) {
    // SDL's dummy video keeps the screen in memory; the page shows it.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    platform_start_page_loop();
    // Start-up runs in the loop, a step a display frame: in one task it would
    // hold the page a long moment before its first picture.
    start_video_flags = video_flags;
    start_steps_run = 0;
    emscripten_set_main_loop(browser_frame, 0, 0);
    return 0;
}
#else
int game_main(Uint32 video_flags) {
    int failed = startup(video_flags);
    if (failed) return failed;
    main_loop();
    return shutdown();
}
#endif
