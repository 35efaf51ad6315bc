// What ghosts cost: the time to find a ten-minute ghost's path before a climb
// starts, and the frame with three ghosts against the same frame with none,
// measured in one run, turn about, on the same game. Times are the thread's
// processor time, so a busy machine moves them little.
//
// Usage: race_bench [frames]   frames timed with and without ghosts (default 20000 each)
#include <SDL/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ghosts.h"
#include "app/states.h"
#include "core/record.h"
#include "core/state.h"
#include "play/play.h"
#include "race/race.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {

// The thread's processor time: what the work costs, whatever else the machine runs.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
    }
};

const char* const TEN_MINUTES = SKERROW_SOURCE_DIR "/bench/data/ten-minutes.replay";

std::string bytes_of(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double ms_since(double t) { return Clock::now() - t; }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

void quiet() {
    fflush(stdout);
    if (!freopen("/dev/null", "w", stdout)) return;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int frames = argc >= 2 ? std::max(100, atoi(argv[1])) : 20000;
    const int saved_stdout = dup(1);
    quiet();
    GameFixture game;
    if (game.started() != 0) return 1;
    while (game_state == STATE_INTRO) run_frame();

    // The path of a ten-minute game, found as a climb's start finds it.
    const std::string ten = bytes_of(TEN_MINUTES);
    std::vector<double> path_ms;
    Ghost ghost;
    for (int i = 0; i < 7; i++) {
        std::string why;
        const auto t = Clock::now();
        if (!ghost_of_replay(ten, ghost, why)) {
            dup2(saved_stdout, 1);
            fprintf(stderr, "race_bench: the ten-minute game is no ghost: %s\n", why.c_str());
            return 1;
        }
        path_ms.push_back(ms_since(t));
    }

    // One long Classic game of a thrusting, turning ship, each frame flown
    // with the three ghosts or without them as a fixed coin falls, so both
    // sides see the same scenes and the same machine: the game's own costly
    // frames come at steady intervals, and turns of a fixed length would hand
    // them to one side.
    std::vector<Ghost> three(3, ghost);
    for (int r = 0; r < 3; r++) three[r].role = (GhostRole)r;
    three[0].label = "NEXT";
    three[1].label = "FIRST";
    three[2].label = "YOU";
    std::vector<double> with, without, drawing;
    race_begin(three);
    start_classic();
    record.lives = 1000000;  // every frame timed is one of play
    uint32_t coin = 12345;
    for (int f = 0; f < 2 * frames; f++) {
        coin = coin * 1664525u + 1013904223u;
        const bool ghosts = (coin >> 31) != 0;
        race_active = ghosts;
        game.controls.clear();
        game.controls.key(SDLK_x, f % 16 < 12);
        game.controls.key(f % 400 < 200 ? SDLK_LEFT : SDLK_RIGHT, f % 9 == 0);
        const double t = Clock::now();
        run_frame();
        (ghosts ? with : without).push_back(ms_since(t));
        if (ghosts) {
            // What the ghosts' drawing costs by itself: drawn once more over the frame.
            const double d = Clock::now();
            draw_race();
            drawing.push_back(ms_since(d));
        }
        if (!game_in_flight()) {
            dup2(saved_stdout, 1);
            fprintf(stderr, "race_bench: the game ended at frame %d\n", f);
            return 1;
        }
    }
    race_end();
    dup2(saved_stdout, 1);
    printf("ghost path of a ten-minute game (%zu frames): median %.1f ms, worst %.1f ms\n", ghost.frames.size(),
           percentile(path_ms, 0.5), percentile(path_ms, 1.0));
    const double p99_with = percentile(with, 0.99), p99_without = percentile(without, 0.99);
    printf("frame with three ghosts: median %.3f ms, p99 %.3f ms (%zu frames)\n", percentile(with, 0.5), p99_with,
           with.size());
    printf("frame without ghosts:    median %.3f ms, p99 %.3f ms (%zu frames)\n", percentile(without, 0.5), p99_without,
           without.size());
    printf("p99 with ghosts is %+.1f%% of p99 without\n", 100.0 * (p99_with - p99_without) / p99_without);
    printf("the three ghosts' drawing alone: median %.4f ms, p99 %.4f ms\n", percentile(drawing, 0.5),
           percentile(drawing, 0.99));
    return 0;
}
