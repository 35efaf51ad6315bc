// Cost of whole frames of the real game, scene by scene, driven headless through
// the controls seam; also a screen digest to prove drawing changes keep every
// pixel, and a check that memory stays flat from game to game.
//
// Usage: frame_bench [frames]     time each scene (default 2000 frames per scene)
//        frame_bench --digest     print a digest of every pixel drawn in scripted,
//                                 repeatable scenes (fixed seeds, stored replays)
//        frame_bench --memory [games]
//                                 play whole games in a row (default 5) and print
//                                 VmHWM, VmRSS and the heap in use after each
//        ... --plain              (last) the drawing loops without 256-bit vectors,
//                                 whatever the processor has
//
// Each timed scene line gives the wall time of one pass of the main loop (event,
// frame, pause button check; the frame wait left out) and the thread's CPU time,
// median, 99th percentile and worst, the mean number of live particles, and how
// many allocations the scene's first frame made and how many all later ones did.
#include <SDL/SDL.h>
#include <malloc.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/controls.h"
#include "core/platform.h"
#include "core/record.h"
#include "core/video.h"
#include "particles/particles.h"
#include "play/play.h"
#include "random/random.h"
#include "scores/scores.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

// Every malloc, calloc and realloc of the process is counted (the program's
// own, SDL's, the font library's; operator new comes through malloc), so each
// scene can show whether its frames allocate. The allocator stays glibc's.
#if !defined(__SANITIZE_ADDRESS__)
#define COUNT_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {
unsigned long allocations = 0;
}

extern "C" {
void* malloc(size_t size) {
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    __atomic_add_fetch(&allocations, 1, __ATOMIC_RELAXED);
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
#else
// Under AddressSanitizer the allocator is the sanitizer's: nothing is counted.
namespace {
unsigned long allocations = 0;
}
#endif

namespace {

// The game's own lines on standard output (start-up, level style diagnostics)
// go to /dev/null; the bench's results are written to the real output.
FILE* results = stdout;

void quiet_game_output() {
    fflush(stdout);
    const int copy = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (copy < 0 || null < 0) return;
    results = fdopen(copy, "w");
    if (!results) {
        results = stdout;
        return;
    }
    dup2(null, STDOUT_FILENO);
    close(null);
}

// ---------------------------------------------------------------------------
// One pass of the main loop, without the frame wait.

bool quit_seen = false;

void loop_iteration() {
    SDL_Event event;
    if (platform_poll_event(&event) && event.type == SDL_QUIT) {
        quit_requested = 1;
        quit_seen = true;
        return;
    }
    last_frame_tick = platform_ticks();
    run_frame();
    if (platform_button_held(PAD_BUTTON_PAUSE) && !paused && game_state == STATE_PLAYING) set_paused(1);
}

// Time this thread spent on the CPU, in microseconds: unlike the wall clock it
// leaves out the time other programs on a busy machine took from us.
double thread_cpu_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double last_cpu_us = 0;

// Wall time of one iteration; its thread CPU time is left in last_cpu_us.
double timed_iteration() {
    const double cpu_start = thread_cpu_us();
    const auto start = std::chrono::steady_clock::now();
    loop_iteration();
    const auto end = std::chrono::steady_clock::now();
    last_cpu_us = thread_cpu_us() - cpu_start;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// ---------------------------------------------------------------------------
// Held controls, set before each frame.

HeldControls held{};

void release_all() { held = HeldControls{}; }
void hold(int sym) { held.keys[sym] = true; }

// Menus act once per press: every press is followed by a frame with nothing held.
bool held_last_frame = false;

// Controls that walk through the menus into an Arcade game and out again after
// it: up to the first row and confirm in the main menu, "Arcade" in the start
// menu, confirm on the game-over screen, the pause control on the score page.
void menu_pilot() {
    release_all();
    if (held_last_frame) {
        held_last_frame = false;
        return;
    }
    switch (game_state) {
    case STATE_MAIN_MENU: hold(menu_cursor != 0 ? SDLK_UP : SDLK_x); break;
    case STATE_START_MENU:
        if (menu_cursor < 1)
            hold(SDLK_DOWN);
        else if (menu_cursor > 1)
            hold(SDLK_UP);
        else
            hold(SDLK_x);
        break;
    case STATE_HIGH_SCORES: hold(SDLK_SPACE); break;
    case STATE_GAME_OVER:
    case STATE_CREDITS:
    case STATE_HOW_TO_PLAY:
    case STATE_CONTROLS: hold(SDLK_x); break;
    case STATE_OPTIONS:
    case STATE_NAME_ENTRY: hold(SDLK_SPACE); break;  // the name entry's way out; options has none
    default: break;
    }
    held_last_frame = true;
}

// In flight: thrust (and blast when asked); after a while turn left and fly
// into the wall, so every life ends in reasonable time.
int flight_frames = 0;
const int LIFE_FRAMES = 400;
const int TURN_FRAMES = 8;

void flight_pilot(bool blast) {
    release_all();
    held_last_frame = false;
    if (game_state != STATE_PLAYING || paused) {
        flight_frames = 0;
        return;
    }
    flight_frames++;
    hold(SDLK_x);
    if (blast) hold(SDLK_c);
    if (flight_frames > LIFE_FRAMES && flight_frames <= LIFE_FRAMES + TURN_FRAMES) hold(SDLK_LEFT);
}


// ---------------------------------------------------------------------------
// Timing of the scenes.

struct Scene {
    Scene(const char* n, size_t l) : name(n), limit(l) {
        us.reserve(l);
        cpu.reserve(l);
    }
    const char* name;
    size_t limit;
    std::vector<double> us;
    std::vector<double> cpu;
    double live_sum = 0;                 // particles alive before each counted frame
    unsigned long first_allocations = 0;  // in the scene's first counted frame, which may fill caches
    long allocating_frames = 0;          // later frames during which anything was allocated
    unsigned long allocation_count = 0;  // in the later frames
};

struct Spread {
    double median, p99, worst;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // The 99th percentile by the nearest rank: at least 99% of the frames took no longer.
    const size_t rank = (v.size() * 99 + 99) / 100;
    return {v[v.size() / 2], v[std::min(v.size(), rank) - 1], v.back()};
}

void print_scene(const Scene& s) {
    if (s.us.empty()) {
        fprintf(results, "%-36s no frames\n", s.name);
        return;
    }
    const Spread wall = spread(s.us);
    const Spread cpu = spread(s.cpu);
    fprintf(results,
            "%-36s %5zu frames  wall median %6.1f p99 %7.1f worst %8.1f us  | cpu median %6.1f p99 %7.1f worst %8.1f us"
            "  | particles %4.0f | allocations: first frame %lu, then %lu in %ld frames\n",
            s.name, s.us.size(), wall.median, wall.p99, wall.worst, cpu.median, cpu.p99, cpu.worst,
            s.live_sum / (double)s.us.size(), s.first_allocations, s.allocation_count, s.allocating_frames);
}

// One function per scene around the same iteration, so that a profile under
// callgrind shows each scene's cost apart (--toggle-collect=*in_explosion* ...).
// (noipa: the compiler would otherwise fold the identical functions into one.)
#define SCENE_FRAME(name) \
    __attribute__((noipa)) double name() { return timed_iteration(); }
SCENE_FRAME(frame_in_intro)
SCENE_FRAME(frame_in_main_menu)
SCENE_FRAME(frame_in_flight)
SCENE_FRAME(frame_in_explosion)
SCENE_FRAME(frame_in_game_over)
SCENE_FRAME(frame_in_pause_menu)
SCENE_FRAME(frame_in_other_state)
#undef SCENE_FRAME

double scene_frame(int32_t state, int32_t is_paused) {
    if (is_paused) return frame_in_pause_menu();
    switch (state) {
    case STATE_INTRO: return frame_in_intro();
    case STATE_MAIN_MENU: return frame_in_main_menu();
    case STATE_PLAYING: return frame_in_flight();
    case STATE_SHIP_LOST: return frame_in_explosion();
    case STATE_GAME_OVER: return frame_in_game_over();
    default: return frame_in_other_state();
    }
}

// Runs one frame and files its time under `scene` when the frame began and
// ended in the state the scene is about (a frame that changes the state loads
// pictures or starts a game, and is filed under the transitions).
void frame_into(Scene& scene, Scene& transitions, int32_t state, bool want_paused) {
    const int32_t before = game_state;
    const int32_t paused_before = paused;
    const double live = particle_pool.live_count;
    platform_set_test_controls(&held);
    const unsigned long allocations_before = __atomic_load_n(&allocations, __ATOMIC_RELAXED);
    const double us = scene_frame(before, paused_before);
    const unsigned long allocated = __atomic_load_n(&allocations, __ATOMIC_RELAXED) - allocations_before;
    const bool steady = before == state && game_state == state && paused_before == want_paused &&
                        paused == want_paused;
    Scene& into = steady ? scene : transitions;
    if (into.us.size() < into.limit) {
        into.us.push_back(us);
        into.cpu.push_back(last_cpu_us);
        into.live_sum += live;
        if (into.us.size() == 1) {
            into.first_allocations = allocated;
        } else {
            into.allocation_count += allocated;
            if (allocated) into.allocating_frames++;
        }
    }
}

void untimed_frame() {
    platform_set_test_controls(&held);
    loop_iteration();
}

// Menus by the pilot until a game is under way.
bool pilot_into_game(int limit = 2000) {
    for (int i = 0; i < limit && !quit_seen; i++) {
        if (game_state == STATE_PLAYING && !paused) return true;
        menu_pilot();
        untimed_frame();
    }
    return game_state == STATE_PLAYING;
}

int time_scenes(int frames) {
    TempFolder folder;
    folder.link_media();
    if (int failed = start_game_here()) {
        fprintf(stderr, "start-up failed (%d)\n", failed);
        return 1;
    }
    const size_t n = (size_t)frames;
    Scene intro{"(a) title/intro", n};
    Scene menu{"(b) main menu, ripples and fountain", n};
    Scene thrust{"(c) thrust and blast, pool full", n};
    Scene explosion{"(d) explosion (ship lost)", n};
    Scene game_over{"(e) game-over screen", n};
    Scene pause{"(f) pause menu", n};
    Scene transitions{"    state changes (not counted above)", 100000};

    // (a) The intro from a fresh start-up each time it has run out.
    while (intro.us.size() < (size_t)frames) {
        if (game_state != STATE_INTRO) {
            stop_game();
            if (int failed = start_game_here()) {
                fprintf(stderr, "start-up failed (%d)\n", failed);
                return 1;
            }
        }
        release_all();
        while (game_state == STATE_INTRO && intro.us.size() < (size_t)frames)
            frame_into(intro, transitions, STATE_INTRO, false);
    }
    while (game_state == STATE_INTRO) untimed_frame();

    // (b) The main menu: the cursor steps down every 12 frames (a ring of sparks
    // that sets the backdrop rippling) and the pause control is pressed every 48
    // (a fountain). No confirm, so the menu is never left.
    for (int k = 0; menu.us.size() < (size_t)frames && !quit_seen; k++) {
        release_all();
        if (k % 12 == 0) hold(SDLK_DOWN);
        if (k % 48 == 6) hold(SDLK_SPACE);
        frame_into(menu, transitions, STATE_MAIN_MENU, false);
        if (game_state != STATE_MAIN_MENU) break;
    }

    // (c) and (d): Arcade games with thrust and a blast every frame, which keeps
    // the particle pool full and digs into the rock ahead; each life ends against
    // the side wall at the latest, and its explosion runs until the pool is empty.
    record.blast_enabled = 1;
    for (int games = 0; (thrust.us.size() < (size_t)frames || explosion.us.size() < (size_t)frames) && games < 50 &&
                        !quit_seen;
         games++) {
        record.blast_stock = 1 << 30;
        if (!pilot_into_game()) break;
        while (game_in_flight() && !quit_seen) {
            flight_pilot(true);
            if (game_state == STATE_PLAYING)
                frame_into(thrust, transitions, STATE_PLAYING, false);
            else
                frame_into(explosion, transitions, STATE_SHIP_LOST, false);
        }
        // Out through the game-over screen or the score page.
        for (int i = 0; i < 50 && game_state != STATE_START_MENU && game_state != STATE_MAIN_MENU; i++) {
            if (game_state == STATE_GAME_OVER) {
                release_all();
                frame_into(game_over, transitions, STATE_GAME_OVER, false);
            } else {
                menu_pilot();
                untimed_frame();
            }
        }
    }

    // (f) and (e): a game paused with the pool full, the cursor moving every 10
    // frames; then "Main Menu" abandons it to the game-over screen, whose
    // countdown runs out with the last particles still rippling the picture.
    for (int rounds = 0; (pause.us.size() < (size_t)frames || game_over.us.size() < (size_t)frames) && rounds < 20 &&
                         !quit_seen;
         rounds++) {
        record.blast_stock = 1 << 30;
        if (!pilot_into_game()) break;
        for (int i = 0; i < 120 && game_state == STATE_PLAYING; i++) {
            flight_pilot(true);
            if (flight_frames > LIFE_FRAMES) flight_frames = 0;
            untimed_frame();
        }
        if (game_state != STATE_PLAYING) continue;
        release_all();
        hold(SDLK_SPACE);
        untimed_frame();
        for (int k = 0; pause.us.size() < (size_t)frames && paused; k++) {
            release_all();
            if (k % 10 == 0) hold(k % 20 == 0 ? SDLK_DOWN : SDLK_UP);
            frame_into(pause, transitions, STATE_PLAYING, true);
        }
        // To "Main Menu" (row 2) and confirm; never on another row ("Quit" is next).
        for (int i = 0; i < 20 && paused && menu_cursor != 2; i++) {
            release_all();
            untimed_frame();
            hold(SDLK_DOWN);
            untimed_frame();
        }
        if (!paused || menu_cursor != 2) break;
        release_all();
        untimed_frame();
        hold(SDLK_x);
        untimed_frame();
        release_all();
        while (game_state == STATE_GAME_OVER && !quit_seen) frame_into(game_over, transitions, STATE_GAME_OVER, false);
    }

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    fprintf(results, "frame_bench: %d frames per scene, load average %.2f %.2f %.2f\n", frames, load[0], load[1],
            load[2]);
#if !defined(COUNT_ALLOCATIONS)
    fprintf(results, "(allocations are not counted in a sanitizer build)\n");
#endif
    for (const Scene* s : {&intro, &menu, &thrust, &explosion, &game_over, &pause, &transitions}) print_scene(*s);
    platform_set_test_controls(nullptr);
    stop_game();
    return 0;
}

// ---------------------------------------------------------------------------
// Digest of every pixel of every frame in repeatable scenes.

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const uint8_t* p = (const uint8_t*)data;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

struct Digest {
    uint64_t hash = 1469598103934665603ull;
    long frames = 0;
};

// One frame; the screen is hashed after it, as the next frame would present it.
void digest_frame(Digest& d) {
    platform_set_test_controls(&held);
    loop_iteration();
    SDL_LockSurface(screen);
    for (int y = 0; y < screen->h; y++)
        d.hash = fnv(d.hash, (const uint8_t*)screen->pixels + (size_t)y * screen->pitch, (size_t)screen->w * 2);
    SDL_UnlockSurface(screen);
    d.hash = fnv(d.hash, &game_state, sizeof game_state);
    d.frames++;
}

void print_digest(const char* name, const Digest& d) {
    fprintf(results, "%-28s frames %5ld  digest %016llx  draws %llu\n", name, d.frames, (unsigned long long)d.hash,
           (unsigned long long)game_random_draws);
}

void fixed_seeds() {
    game_random_seed(20240601u);
    misc_random_seed(12345u, 67890u, 13579u);
}

int digest_scenes() {
    TempFolder folder;
    folder.link_media();
    if (int failed = start_game_here()) {
        fprintf(stderr, "start-up failed (%d)\n", failed);
        return 1;
    }
    fixed_seeds();
    snprintf(record.player_name, sizeof record.player_name, "BENCH");

    Digest intro;
    release_all();
    while (game_state == STATE_INTRO) digest_frame(intro);
    print_digest("intro", intro);

    Digest menu;
    for (int k = 0; k < 600; k++) {
        release_all();
        if (k % 12 == 0) hold(SDLK_DOWN);
        if (k % 48 == 6) hold(SDLK_SPACE);
        digest_frame(menu);
    }
    print_digest("main menu", menu);

    // Every other page, shown for a while with nothing held.
    const int32_t pages[] = {STATE_START_MENU, STATE_OPTIONS,    STATE_CONTROLS,   STATE_CREDITS,
                             STATE_HOW_TO_PLAY, STATE_NAME_ENTRY, STATE_HIGH_SCORES};
    for (int32_t page : pages) {
        game_state = menu_page = page;
        menu_cursor = page == STATE_HIGH_SCORES ? HIGH_SCORE_BACK_ROW : 1;
        if (page == STATE_HIGH_SCORES) {
            score_page = 0;
            load_score_table();
        }
        Digest d;
        release_all();
        for (int k = 0; k < 40; k++) digest_frame(d);
        char name[32];
        snprintf(name, sizeof name, "page %d", (int)page);
        print_digest(name, d);
    }
    game_state = menu_page = STATE_MAIN_MENU;
    menu_cursor = 0;

    // The stored replays, played from the main menu's "Replay Game" row, to the
    // game-over screen and back; a spell of the pause menu is laid over each.
    const fs::path replays = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "replays";
    const char* const names[] = {"classic-easy.replay", "arcade-hard.replay", "adrenaline-easy.replay"};
    for (const char* name : names) {
        std::error_code ec;
        fs::copy_file(replays / name, fs::path(folder.path()) / "replay0", fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fprintf(stderr, "cannot copy %s\n", name);
            return 1;
        }
        replay_slot = 0;
        Digest d;
        for (int i = 0; i < 40 && menu_cursor != 4; i++) {
            release_all();
            digest_frame(d);
            hold(SDLK_DOWN);
            digest_frame(d);
        }
        release_all();
        digest_frame(d);
        hold(SDLK_x);
        digest_frame(d);
        release_all();
        long played = 0;
        while (game_state != STATE_MAIN_MENU && played < 40000) {
            if (played == 200) paused = 1;
            if (played == 260) paused = 0;
            digest_frame(d);
            played++;
        }
        print_digest(name, d);
    }
    platform_set_test_controls(nullptr);
    stop_game();
    return 0;
}

// ---------------------------------------------------------------------------
// Memory from game to game.

long status_kb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = atol(line + n + 1);
            break;
        }
    fclose(f);
    return kb;
}

void print_memory(const char* when) {
    // The heap in use shows a leak long before the resident size does.
    const struct mallinfo2 heap = mallinfo2();
    fprintf(results, "%-24s VmHWM %7ld kB  VmRSS %7ld kB  heap in use %8zu bytes\n", when, status_kb("VmHWM"),
           status_kb("VmRSS"), heap.uordblks);
}

int memory_games(int games) {
    TempFolder folder;
    folder.link_media();
    if (int failed = start_game_here()) {
        fprintf(stderr, "start-up failed (%d)\n", failed);
        return 1;
    }
    release_all();
    while (game_state == STATE_INTRO) untimed_frame();
    // Into the start menu: the games begin there.
    for (int i = 0; i < 100 && game_state != STATE_START_MENU; i++) {
        menu_pilot();
        untimed_frame();
    }
    print_memory("in the start menu");
    for (int g = 1; g <= games && !quit_seen; g++) {
        if (!pilot_into_game()) {
            fprintf(stderr, "game %d did not start\n", g);
            return 1;
        }
        long flown = 0;
        // Thrust until every ship is lost.
        while (game_in_flight() && !quit_seen) {
            flight_pilot(false);
            untimed_frame();
            flown++;
        }
        // The game-over screen (or the score page), back to a menu.
        long after = 0;
        while (game_state != STATE_START_MENU && game_state != STATE_MAIN_MENU && after < 2000 && !quit_seen) {
            if (game_state == STATE_GAME_OVER)
                release_all();  // its own countdown brings the menu back
            else
                menu_pilot();
            untimed_frame();
            after++;
        }
        char when[64];
        snprintf(when, sizeof when, "after game %d (%ld+%ld)", g, flown, after);
        print_memory(when);
        // Back in the start menu for the next one.
        for (int i = 0; i < 100 && game_state != STATE_START_MENU; i++) {
            menu_pilot();
            untimed_frame();
        }
    }
    platform_set_test_controls(nullptr);
    stop_game();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    quiet_game_output();
    if (argc >= 2 && strcmp(argv[argc - 1], "--plain") == 0) {
        draw_with_avx2 = false;
        argc--;
    }
    if (argc >= 2 && strcmp(argv[1], "--digest") == 0) return digest_scenes();
    if (argc >= 2 && strcmp(argv[1], "--memory") == 0) return memory_games(argc >= 3 ? std::max(1, atoi(argv[2])) : 5);
    const int frames = argc >= 2 ? std::max(1, atoi(argv[1])) : 2000;
    return time_scenes(frames);
}
