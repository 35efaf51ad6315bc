// Cost of one play-field frame (update and drawing) in the worst case, and, on
// request, snapshots of a game frame and of a ripple for looking at.
//
// Usage: playfield_bench [frames]            time the worst case (default 2000 frames)
//        playfield_bench --snapshot DIR      write DIR/field.bmp and DIR/ripple.bmp
#include <SDL/SDL.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/record.h"
#include "levels/levels.h"
#include "levels/ripple.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "random/random.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"

namespace {

void update_tail() {
    ripple_step();
    update_particles();
    scroll_terrain();
}

void draw_field(bool with_terrain) {
    draw_background();
    if (with_terrain) draw_terrain();
    update_and_draw_debris();
    draw_particles();
}

void start_classic_field(uint32_t seed) {
    record.mode = MODE_CLASSIC;
    record.skill = SKILL_EASY;
    game_random_seed(seed);
    choose_background(2);
    reset_particles();
    reset_debris();
    reset_terrain(1);
}

// Ten exhaust particles from a nozzle at screen (x, y), thrusting up.
void exhaust(int32_t x, int32_t y) {
    for (int i = 0; i < 10; i++) {
        Fixed16 vx = game_random(-40, 40) * 65536 / 100;
        Fixed16 vy = game_random(100, 260) * 65536 / 100;
        spawn_particle(PARTICLE_FADE, record.flame_colours, i % 2 ? 10 : 8, x << 16, y << 16, vx, -vy);
    }
}

void grid_over_backgrounds() {
    for (SDL_Surface* s : {background_source, background_shown}) {
        if (!s) continue;
        const Uint32 line = SDL_MapRGB(s->format, 255, 255, 255);
        for (int i = 0; i < 160; i += 10) {
            SDL_Rect column = {(Sint16)i, 0, 1, 120};
            SDL_FillRect(s, &column, line);
        }
        for (int j = 0; j < 120; j += 10) {
            SDL_Rect row = {0, (Sint16)j, 160, 1};
            SDL_FillRect(s, &row, line);
        }
    }
}

int save(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    if (SDL_SaveBMP(screen, path.c_str()) != 0) {
        fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    printf("wrote %s\n", path.c_str());
    return 0;
}

int snapshots(const std::string& dir) {
    // A game under way: the landscape climbed for a while, exhaust digging upward.
    start_classic_field(12345);
    game_state = STATE_PLAYING;
    for (int frame = 0; frame < 150; frame++) {
        exhaust(160 + (frame % 40) - 20, 200);
        if (frame < 90) scroll_pending = 1;
        update_tail();
    }
    burst_scatter(PARTICLE_SPARK, 7, 10, 80, 120, 2, 2, 125);
    update_tail();
    draw_field(true);
    printf("field: %d particles, %d debris chunks, page %d, scroll_y %d\n", particle_pool.live_count,
           debris_pool.live_count, page_number, scroll_y);
    int failed = save(dir, "field.bmp");

    // Particles falling onto the menu picture set it rippling. A grid is drawn
    // over the picture so that the refraction shows in the snapshot.
    choose_background(BACKGROUND_MENU);
    grid_over_backgrounds();
    reset_particles();
    reset_debris();
    game_state = STATE_MAIN_MENU;
    record.particle_gravity_y = 2621;
    for (int frame = 0; frame < 40; frame++) {
        if (frame % 8 == 0) burst_ring(PARTICLE_FADE, 3, 8, 80 + 20 * (frame / 8), 60 + 10 * (frame / 8), 2, 2, 30);
        update_tail();
    }
    draw_field(false);
    failed |= save(dir, "ripple.bmp");
    return failed;
}

// Worst case: the whole field rock, a full particle pool inside it, a full debris
// pool, a ripple moving over the whole field. The refills happen outside the timing.
void refill(bool riddled) {
    for (TerrainPage& page : terrain_pages)
        for (int y = 0; y < PAGE_HEIGHT; y++)
            for (int x = 0; x < PAGE_WIDTH; x++)
                page.pixels[y][x] = riddled && ((x + y) & 1) ? 0 : 0x7BEF;
    while (particle_pool.live_count < MAX_PARTICLES)
        spawn_particle(PARTICLE_FADE, 2, 1000, misc_random(0, 319) << 16, misc_random(0, 239) << 16,
                       misc_random(-65536, 65536), misc_random(-65536, 65536));
    while (debris_pool.live_count < MAX_DEBRIS)
        spawn_debris(1000, misc_random(0, 159) << 16, misc_random(0, 119) << 16, misc_random(-65536, 65536),
                     misc_random(-65536, 65536));
    for (int i = 0; i < 160 * 120; i++) {
        ripple_newest[i] = (int16_t)misc_random(-400, 400);
        ripple_older[i] = (int16_t)misc_random(-2, 2);
    }
    ripple_region = {0, 0, 160, 120};
    ripple_state = RIPPLE_ACTIVE;
    scroll_pending = 1;
}

struct Step {
    const char* name;
    void (*run)();
};

const Step STEPS[] = {
    {"ripple_step", ripple_step},
    {"update_particles", update_particles},
    {"scroll_terrain", scroll_terrain},
    {"draw_background", draw_background},
    {"draw_terrain", draw_terrain},
    {"update_and_draw_debris", update_and_draw_debris},
    {"draw_particles", draw_particles},
};
const int STEP_COUNT = sizeof STEPS / sizeof STEPS[0];

// Time this thread spent on the CPU, in microseconds: unlike the wall clock it
// leaves out the time other programs on a busy machine took from us.
double thread_cpu_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void print_spread(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    printf("    %-10s median %7.1f us, p99 %7.1f us, worst %7.1f us\n", what, v[v.size() / 2], v[v.size() * 99 / 100],
           v.back());
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void time_worst_case(int frames, bool riddled) {
    start_classic_field(99);
    game_state = STATE_PLAYING;
    std::vector<double> wall, cpu;
    std::vector<double> parts[STEP_COUNT];
    wall.reserve(frames);
    cpu.reserve(frames);
    for (auto& p : parts) p.reserve(frames);
    for (int f = 0; f < frames; f++) {
        refill(riddled);
        const double cpu_start = thread_cpu_us();
        auto start = std::chrono::steady_clock::now();
        auto t = start;
        for (int i = 0; i < STEP_COUNT; i++) {
            STEPS[i].run();
            auto next = std::chrono::steady_clock::now();
            parts[i].push_back(std::chrono::duration<double, std::micro>(next - t).count());
            t = next;
        }
        cpu.push_back(thread_cpu_us() - cpu_start);
        wall.push_back(std::chrono::duration<double, std::micro>(t - start).count());
    }
    printf("%s, %d frames, one update plus one drawing:\n", riddled ? "rock riddled every other pixel" : "solid rock",
           frames);
    print_spread("wall", wall);
    print_spread("thread CPU", cpu);
    for (int i = 0; i < STEP_COUNT; i++)
        printf("    %-24s median %7.1f us, worst %7.1f us\n", STEPS[i].name, median_of(parts[i]),
               *std::max_element(parts[i].begin(), parts[i].end()));
}

}  // namespace

int main(int argc, char** argv) {
    GameFixture game;
    if (game.started() != 0) {
        fprintf(stderr, "start-up failed (%d)\n", game.started());
        return 1;
    }
    if (argc >= 3 && strcmp(argv[1], "--snapshot") == 0) return snapshots(argv[2]);
    int frames = argc >= 2 ? atoi(argv[1]) : 2000;
    if (frames < 1) frames = 1;
    time_worst_case(frames, false);
    time_worst_case(frames, true);
    return 0;
}
