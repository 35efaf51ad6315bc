// Makes a genuine long game: the replay page seeks by playing a replay from its
// start, and measuring a seek to the end of a ten-minute game needs a real one,
// longer than any stored replay. A search plays the game headless and picks
// controls that keep the ship alive and climbing; the replay it writes is then
// checked by the library's own verifier, as the board and the replay tool would.
//
// Usage: long_game [--variant classic|arcade|adrenaline] [--skill easy|hard]
//                  [--minutes M] [--seed S] [--jobs N] -o FILE
//
//   --minutes M  flight time to reach before the ship is let go (default 10,
//                40 flight frames a second)
//   --seed S     the game generator's seed (default a fixed one)
//   --jobs N     trial processes run at once (default 2)
//
// e.g.  ./build/long_game -o bench/data/ten-minutes.replay
//
// How: the whole game state is saved by fork(). At every decision point the
// parent forks one child per candidate plan (headings to steer to, each with a
// thrust pattern, for three seconds in all); each child plays its plan and
// reports through a pipe how far it climbed, how close the way up is (rock on
// it counts as digging to do), and whether the ship lives with some way out
// from where the plan leaves it. The parent plays the first frames of the best
// plan itself (the game is deterministic, so it sees what the child saw) and
// keeps the rest to try again next time; with no safe plan it tries more
// rounds first, and when no plan lives at all it goes back some seconds by
// replaying its own controls from the start. The climb keeps to a steady pace
// so that ten minutes do not lead into pages too thick to dig through. Once
// the time is reached the ship is flown off the side of the screen until the
// game is over. Prints the frames, score, lines and the search's time, and
// fails unless the written file verifies.
#include <SDL/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/states.h"
#include "app/verify.h"
#include "core/platform.h"
#include "core/record.h"
#include "core/state.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/daily.h"
#include "replay/replay.h"
#include "terrain/terrain.h"

namespace {

const int FRAMES_PER_SECOND = 40;
const uint32_t DEFAULT_SEED = 0x5EED1E55u;

struct Options {
    int32_t mode = MODE_CLASSIC;
    int32_t skill = SKILL_EASY;
    double minutes = 10;
    uint32_t seed = DEFAULT_SEED;
    int jobs = 2;
    std::string out;
};

[[noreturn]] void usage(const char* why) {
    fprintf(stderr, "long_game: %s\n", why);
    fprintf(stderr,
            "usage: long_game [--variant classic|arcade|adrenaline] [--skill easy|hard] [--minutes M] [--seed S] "
            "[--jobs N] -o FILE\n");
    exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage(("no value after " + arg).c_str());
        const std::string value = argv[++i];
        char* end = nullptr;
        if (arg == "--variant") {
            if (value == "classic") o.mode = MODE_CLASSIC;
            else if (value == "arcade") o.mode = MODE_ARCADE;
            else if (value == "adrenaline") o.mode = MODE_ADRENALINE;
            else usage(("unknown variant " + value).c_str());
        } else if (arg == "--skill") {
            if (value == "easy") o.skill = SKILL_EASY;
            else if (value == "hard") o.skill = SKILL_HARD;
            else usage(("unknown skill " + value).c_str());
        } else if (arg == "--minutes") {
            o.minutes = strtod(value.c_str(), &end);
            if (*end || !(o.minutes > 0) || o.minutes > 55) usage("--minutes takes a number above 0, at most 55");
        } else if (arg == "--seed") {
            const unsigned long long s = strtoull(value.c_str(), &end, 0);
            if (*end || value.empty() || s > 0xFFFFFFFFull) usage("--seed takes a number from 0 to 4294967295");
            o.seed = (uint32_t)s;
        } else if (arg == "--jobs") {
            o.jobs = (int)strtol(value.c_str(), &end, 10);
            if (*end || o.jobs < 1 || o.jobs > 64) usage("--jobs takes a number from 1 to 64");
        } else if (arg == "-o") {
            o.out = value;
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    if (o.out.empty()) usage("-o FILE is required");
    return o;
}

// ---------------------------------------------------------------------------
// The game, headless, started and driven as the verifier plays a replay.

ReplayHeader header{};
std::string start_bytes;  // the header and an empty block: what the start reads
HeldControls held{};
// Every flight frame's control byte so far: the replay's record.
std::vector<uint8_t> flown;

// The keys that make the flight read these bits.
void hold_bits(uint8_t bits) {
    held = HeldControls{};
    if (bits & INPUT_RIGHT)
        held.keys[SDLK_RIGHT] = true;
    else if (bits & INPUT_LEFT)
        held.keys[SDLK_LEFT] = true;
    if ((bits & (INPUT_LEFT | INPUT_RIGHT)) && !(bits & INPUT_COARSE)) held.keys[SDLK_z] = true;
    if (bits & INPUT_THRUST) held.keys[SDLK_x] = true;
}

bool flying() { return game_state == STATE_PLAYING && !paused; }

// The game from its first frame, as a replay of this header starts it; then
// the flight reads the held keys instead of a record (play mode 0 records
// nothing), so the bench keeps the record itself.
void start_game() {
    flown.clear();
    replay_play_from_memory((const uint8_t*)start_bytes.data(), start_bytes.size());
    reset_for_replay();
    if (start_replay() != 1) {
        fprintf(stderr, "long_game: the game would not start\n");
        exit(1);
    }
    render_state();
    replay_play_from_memory(nullptr, 0);
    record.play_mode = PLAY_FAILED;
    platform_set_test_controls(&held);
}

// One frame with bits held; a flight frame's byte goes to the record.
void frame(uint8_t bits) {
    const bool flight = flying();
    hold_bits(flight ? bits : 0);
    advance_frame();
    if (flight) flown.push_back(input_bits);
}

// Back to the state after the first n flight frames, by playing them again.
void rewind_to(size_t n) {
    const std::vector<uint8_t> keep(flown.begin(), flown.begin() + (long)n);
    start_game();
    while (flown.size() < keep.size()) frame(keep[flown.size()]);
    if (flown != keep) {
        fprintf(stderr, "long_game: the game played differently the second time\n");
        exit(1);
    }
}

// ---------------------------------------------------------------------------
// Plans: headings to steer to, each held for some frames with a thrust pattern.

enum Thrust : uint8_t { THRUST_OFF, THRUST_ON, THRUST_HALF, THRUST_THIRD, THRUST_KINDS };

struct Segment {
    int16_t angle;  // 0..1023, 768 nose up, growing clockwise
    uint8_t thrust;
    uint8_t frames;
    uint8_t phase;  // where in its thrust pattern the segment starts
};
typedef std::vector<Segment> Plan;

int plan_frames(const Plan& p) {
    int n = 0;
    for (const Segment& s : p) n += s.frames;
    return n;
}

// The control byte that turns the ship toward the segment's heading this frame.
uint8_t steer(const Segment& s, int t) {
    const int diff = ((s.angle - ship.angle) % 1024 + 1024 + 512) % 1024 - 512;
    uint8_t bits = 0;
    if (diff >= 32)
        bits = INPUT_RIGHT | INPUT_COARSE;
    else if (diff >= 16)
        bits = INPUT_RIGHT;
    else if (diff <= -32)
        bits = INPUT_LEFT | INPUT_COARSE;
    else if (diff <= -16)
        bits = INPUT_LEFT;
    t += s.phase;
    const bool on = s.thrust == THRUST_ON || (s.thrust == THRUST_HALF && t % 2 == 0) ||
                    (s.thrust == THRUST_THIRD && t % 3 == 0);
    return on ? (uint8_t)(bits | INPUT_THRUST) : bits;
}

// Plays up to frames frames of the plan; false once the ship is lost.
bool play_plan(const Plan& p, int frames) {
    int done = 0;
    for (const Segment& s : p)
        for (int t = 0; t < s.frames; t++) {
            if (done++ == frames) return true;
            frame(steer(s, t));
            if (game_state != STATE_PLAYING) return false;
        }
    return true;
}

// The plan after its first n frames.
Plan plan_after(const Plan& p, int n) {
    Plan rest;
    for (const Segment& s : p) {
        if (n >= s.frames) {
            n -= s.frames;
            continue;
        }
        rest.push_back({s.angle, s.thrust, (uint8_t)(s.frames - n), (uint8_t)((s.phase + n) % 6)});
        n = 0;
    }
    return rest;
}

std::mt19937 chance;

int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(chance); }

// Headings near the nose-up one are the useful ones most of the time.
int16_t random_heading() {
    const int r = pick(0, 9);
    if (r < 6) return (int16_t)((768 + 32 * pick(-4, 4) + 1024) % 1024);
    return (int16_t)(32 * pick(0, 31));
}

// The plan with random segments added until it lasts frames frames.
Plan extended(Plan p, int frames) {
    while (plan_frames(p) < frames)
        p.push_back({random_heading(), (uint8_t)pick(0, THRUST_KINDS - 1), (uint8_t)pick(4, 40), 0});
    return p;
}

Plan random_plan(int frames) { return extended({}, frames); }

// The plan with one of its segments changed a little.
Plan mutate(Plan p, int frames) {
    if (p.empty()) return random_plan(frames);
    Segment& s = p[(size_t)pick(0, (int)p.size() - 1)];
    switch (pick(0, 2)) {
    case 0: s.angle = (int16_t)((s.angle + 32 * pick(-3, 3) + 1024) % 1024); break;
    case 1: s.thrust = (uint8_t)pick(0, THRUST_KINDS - 1); break;
    default: s.frames = (uint8_t)std::max(1, std::min(60, s.frames + pick(-12, 12))); break;
    }
    return extended(p, frames);
}

// ---------------------------------------------------------------------------
// Judging where a plan leaves the ship.

struct Outcome {
    int32_t plan;
    int32_t lived;  // frames the ship lived through
    int32_t lines;  // lines climbed
    int32_t safe;   // alive at the end, with a way out from there
    double score;
};

// The cheapest way from the ship's centre up to the top row of the view, one
// step per pixel: open space costs 1, rock ROCK_COST (it must be dug through
// first). Climbing a row in the open lowers it by one, and so does a line
// scrolled (the line count rises by one, the way up stays the same); digging
// on the way up lowers it too, which draws the search to digging.
const int ROCK_COST = 8;
const int FIELD_W = 160, FIELD_H = 120;

int cost_to_top() {
    static int dist[FIELD_H][FIELD_W];
    static std::vector<int> buckets[ROCK_COST + 1];
    const int cx = std::min(FIELD_W - 1, (fixed_int(ship.x) + ship.width / 2) / 2);
    const int cy = (fixed_int(ship.y) + ship.height / 2) / 2;
    if (cx < 0 || cy < 0 || cy >= FIELD_H) return 0;
    const auto cost = [](int x, int y) { return terrain_pixel_at(x, y) == 0 ? 1 : ROCK_COST; };
    for (auto& row : dist)
        for (int& d : row) d = INT32_MAX;
    // Dial's buckets, as every step costs at most ROCK_COST.
    for (auto& b : buckets) b.clear();
    for (int x = 0; x < FIELD_W; x++) {
        dist[0][x] = cost(x, 0);
        buckets[dist[0][x] % (ROCK_COST + 1)].push_back(x);
    }
    int pending = FIELD_W;
    for (int d = 0; pending > 0; d++) {
        std::vector<int>& b = buckets[d % (ROCK_COST + 1)];
        while (!b.empty()) {
            const int at = b.back();
            b.pop_back();
            pending--;
            const int x = at % FIELD_W, y = at / FIELD_W;
            if (dist[y][x] != d) continue;
            if (x == cx && y == cy) return d;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; k++) {
                if (nx[k] < 0 || nx[k] >= FIELD_W || ny[k] < 0 || ny[k] >= FIELD_H) continue;
                const int nd = d + cost(nx[k], ny[k]);
                if (nd < dist[ny[k]][nx[k]]) {
                    dist[ny[k]][nx[k]] = nd;
                    buckets[nd % (ROCK_COST + 1)].push_back(ny[k] * FIELD_W + nx[k]);
                    pending++;
                }
            }
        }
    }
    return dist[cy][cx];
}

// The distance from the ship's centre to the nearest rock around it, capped.
int nearest_rock() {
    const int cx = (fixed_int(ship.x) + ship.width / 2) / 2;
    const int cy = (fixed_int(ship.y) + ship.height / 2) / 2;
    const int R = 6;
    // Leaving the screen sideways loses the ship as rock does.
    int nearest = std::max(0, std::min({R, cx + 1, FIELD_W - cx}));
    for (int dy = -R; dy <= R; dy++)
        for (int dx = -R; dx <= R; dx++) {
            const int d = std::max(std::abs(dx), std::abs(dy));
            if (d >= nearest) continue;
            const int x = cx + dx, y = cy + dy;
            if (x < 0 || x >= FIELD_W || y < 0 || y >= FIELD_H) continue;
            if (terrain_pixel_at(x, y) != 0) nearest = d;
        }
    return nearest;
}

// The lines climbed as the search values them: a steady pace, a page in
// PAGE_SECONDS, keeps the pages the ship meets within ten minutes thin enough
// to get through, and the countdown full. Lines ahead of the pace count
// against a plan, so the ship waits below the scroll line instead.
const double PAGE_SECONDS = 80;
const double PACE_LINES_PER_FRAME = PAGE_HEIGHT / (PAGE_SECONDS * FRAMES_PER_SECOND);

double paced_lines() {
    const double pace = (double)flown.size() * PACE_LINES_PER_FRAME;
    const double lines = record.lines_climbed;
    return lines <= pace ? lines : pace - 0.25 * (lines - pace);
}

// Ways out of where a plan leaves the ship: brake with the nose down, coast,
// hover, or make for either side.
const int BAIL_OUT_FRAMES = 48;
const Segment BAIL_OUTS[] = {{256, THRUST_ON, BAIL_OUT_FRAMES, 0},
                             {768, THRUST_OFF, BAIL_OUT_FRAMES, 0},
                             {768, THRUST_THIRD, BAIL_OUT_FRAMES, 0},
                             {384, THRUST_HALF, BAIL_OUT_FRAMES, 0},
                             {128, THRUST_HALF, BAIL_OUT_FRAMES, 0}};

// Whether some way out keeps the ship alive for a while from here: a plan
// that ends with the ship committed to a crash just past its last frame is
// no better than one that crashes within it. Each way is tried in its own process.
bool can_bail_out() {
    for (const Segment& s : BAIL_OUTS) {
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) _exit(play_plan({s}, BAIL_OUT_FRAMES) ? 0 : 1);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    }
    return false;
}

Outcome try_plan(const Plan& p, int frames) {
    Outcome o{};
    const int32_t lines = record.lines_climbed;
    const size_t start = flown.size();
    const bool lived = play_plan(p, frames);
    o.lived = (int32_t)(flown.size() - start);
    o.lines = record.lines_climbed - lines;
    if (!lived) {
        o.score = -1e6 + o.lived * 100.0 + o.lines;
        return o;
    }
    const double speed = std::hypot(ship.vx / 65536.0, ship.vy / 65536.0);
    o.score = paced_lines() - cost_to_top() + 1.0 * nearest_rock() - 2.0 * speed;
    o.safe = can_bail_out();
    if (!o.safe) o.score -= 1e5;
    return o;
}

// Tries every plan in its own process, jobs at a time.
std::vector<Outcome> try_plans(const std::vector<Plan>& plans, int frames, int jobs) {
    std::vector<Outcome> out(plans.size());
    int fds[2];
    if (pipe(fds) != 0) {
        perror("long_game: pipe");
        exit(1);
    }
    fflush(stdout);
    fflush(stderr);
    size_t next = 0, done = 0;
    int running = 0;
    while (done < plans.size()) {
        while (running < jobs && next < plans.size()) {
            const pid_t pid = fork();
            if (pid < 0) {
                perror("long_game: fork");
                exit(1);
            }
            if (pid == 0) {
                close(fds[0]);
                Outcome o = try_plan(plans[next], frames);
                o.plan = (int32_t)next;
                const ssize_t w = write(fds[1], &o, sizeof o);
                _exit(w == (ssize_t)sizeof o ? 0 : 1);
            }
            next++;
            running++;
        }
        // A trial reports before it exits, so one that ended well has left
        // an outcome in the pipe (whichever trial's it is).
        int status = 0;
        Outcome o;
        if (wait(&status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            read(fds[0], &o, sizeof o) != (ssize_t)sizeof o) {
            fprintf(stderr, "long_game: a trial ended without reporting\n");
            exit(1);
        }
        out[(size_t)o.plan] = o;
        running--;
        done++;
    }
    close(fds[0]);
    close(fds[1]);
    return out;
}

// ---------------------------------------------------------------------------
// The replay file, as the game's recorder writes it.

std::string replay_bytes(const std::vector<uint8_t>& bytes, uint32_t score, int32_t lines) {
    ReplayHeader h = header;
    h.final_score = score;
    h.final_lines = lines;
    uint8_t head[REPLAY_HEADER_BYTES];
    replay_header_encode(h, head);
    std::string out((const char*)head, REPLAY_HEADER_BYTES);
    // The recorder's counting: runs of one byte, at most 255 frames each; the
    // run still counted at game over is stored by the finish.
    int count = 0;
    uint8_t prev = bytes.empty() ? 0 : bytes[0];
    const auto store = [&](uint8_t b) {
        out += (char)(uint8_t)count;
        out += (char)b;
        count = 0;
    };
    for (uint8_t b : bytes) {
        if (b == prev) {
            if (++count >= REPLAY_MAX_RUN) store(b);
        } else {
            if (count > 0) store(prev);
            prev = b;
            count = 1;
        }
    }
    store(bytes.empty() ? 0 : bytes.back());
    const size_t data = out.size() - REPLAY_HEADER_BYTES;
    out.resize(REPLAY_HEADER_BYTES + (data + REPLAY_BLOCK_BYTES - 1) / REPLAY_BLOCK_BYTES * REPLAY_BLOCK_BYTES, '\0');
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse_options(argc, argv);
    const auto began = std::chrono::steady_clock::now();
    chance.seed(opt.seed);

    header.format = 1;
    header.seed = opt.seed;
    header.mode = opt.mode;
    header.skill = opt.skill;
    header.particle_gravity_x = DEFAULT_PARTICLE_GRAVITY_X;
    header.particle_gravity_y = DEFAULT_PARTICLE_GRAVITY_Y;
    header.ship_gravity_x = DEFAULT_SHIP_GRAVITY_X;
    header.ship_gravity_y = DEFAULT_SHIP_GRAVITY_Y;
    header.tuning_spare = DEFAULT_TUNING_SPARE;
    int64_t day;
    if (daily_day_of_seed(opt.seed, &day)) {
        fprintf(stderr, "long_game: seed %u is the daily course of %s; take another\n", opt.seed,
                date_text(day).c_str());
        return 2;
    }
    uint8_t head[REPLAY_HEADER_BYTES];
    replay_header_encode(header, head);
    start_bytes.assign((const char*)head, REPLAY_HEADER_BYTES);
    start_bytes.append(REPLAY_BLOCK_BYTES, '\0');

    if (headless_startup() != 0) {
        fprintf(stderr, "long_game: no headless game\n");
        return 1;
    }
    start_game();

    const size_t target = (size_t)std::llround(opt.minutes * 60 * FRAMES_PER_SECOND);
    const int HORIZON = 120;  // frames each plan is tried for
    const int STEP = 8;       // frames played between decisions
    const int PLANS = 24;
    const int MAX_BACKS_HERE = 20;
    const int MAX_ROUNDS = 4;
    long extra_rounds = 0;
    Plan best;
    size_t trouble_at = 0;
    int backs = 0, backs_here = 0;
    long trials = 0;
    size_t reported = 0;
    while (flown.size() < target) {
        // Rounds of plans, each round's partly made from the best so far,
        // until one leaves the ship safe.
        Plan chosen = best;
        Outcome got{};
        got.score = -1e9;
        for (int round = 0; round < MAX_ROUNDS && !got.safe; round++) {
            std::vector<Plan> plans;
            // The plan kept from the last decision, its end filled up so it
            // is judged over the same time as the others.
            if (!chosen.empty()) plans.push_back(extended(chosen, HORIZON));
            while ((int)plans.size() < PLANS) {
                if (!chosen.empty() && pick(0, 2) == 0)
                    plans.push_back(mutate(chosen, HORIZON));
                else
                    plans.push_back(random_plan(HORIZON));
            }
            const std::vector<Outcome> outcomes = try_plans(plans, HORIZON, opt.jobs);
            trials += (long)plans.size();
            for (size_t i = 0; i < outcomes.size(); i++)
                if (outcomes[i].score > got.score) {
                    got = outcomes[i];
                    chosen = plans[i];
                }
            if (round > 0) extra_rounds++;
        }
        if (!got.safe && got.lived < STEP + 16) {
            // No plan keeps the ship alive: go back further each time it
            // happens at the same place.
            if (flown.size() > trouble_at + 400) {
                backs_here = 0;
                trouble_at = flown.size();
            }
            if (backs_here == MAX_BACKS_HERE) {
                fprintf(stderr, "long_game: stuck at flight frame %zu (stage %d) after going back %d times there; "
                                "try another --seed\n", flown.size(), record.stage, backs_here);
                return 1;
            }
            const size_t back = std::min<size_t>(flown.size(), (size_t)40 << std::min(backs_here, 5));
            fprintf(stderr, "    back %zu from %zu: stage %d lines %d countdown %d ship %d,%d v %.2f,%.2f angle %d best lived %d\n",
                        back, flown.size(), record.stage, record.lines_climbed, record.countdown, fixed_int(ship.x),
                        fixed_int(ship.y), ship.vx / 65536.0, ship.vy / 65536.0, ship.angle, got.lived);
            backs++;
            backs_here++;
            rewind_to(flown.size() - back);
            best.clear();
            continue;
        }
        best = chosen;
        if (!play_plan(best, STEP)) {
            fprintf(stderr, "long_game: the ship was lost on a plan its trial survived\n");
            return 1;
        }
        best = plan_after(best, STEP);
        if (flown.size() >= reported + 1000) {
            reported = flown.size() / 1000 * 1000;
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            fprintf(stderr,
                    "  frame %6zu  stage %3d  lines %5d  countdown %2d  score %7d  searched harder %ld  went back %d  "
                    "%.0f s\n",
                    flown.size(), record.stage, record.lines_climbed, record.countdown, record.score, extra_rounds,
                    backs, secs);
        }
    }

    // Time is up: the ship is flown off the right side until the game is over.
    const Segment away{0, THRUST_ON, 255, 0};
    const size_t searched = flown.size();
    int64_t guard = 0;
    while (game_in_flight() && guard++ < VERIFY_MAX_FRAMES) frame(steer(away, 0));
    if (game_state != STATE_GAME_OVER) {
        fprintf(stderr, "long_game: the game did not end\n");
        return 1;
    }
    const uint32_t score = (uint32_t)record.score;
    const int32_t lines = record.lines_climbed;
    const int32_t stage = record.stage;
    const double search_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const std::string bytes = replay_bytes(flown, score, lines);
    FILE* f = fopen(opt.out.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "long_game: cannot write %s: %s\n", opt.out.c_str(), strerror(errno));
        return 1;
    }
    platform_set_test_controls(&NOTHING_HELD);
    const VerifyResult r = verify_replay(opt.out.c_str());
    if (r.status != VERIFY_OK || r.control_frames != (int64_t)flown.size() || r.score != score || r.lines != lines) {
        fprintf(stderr, "long_game: %s does NOT verify: %s (%s), score %u lines %d after %lld control frames\n",
                opt.out.c_str(), verify_status_name(r.status), r.reason.c_str(), r.score, r.lines,
                (long long)r.control_frames);
        return 1;
    }
    headless_shutdown();
    printf("%s: %zu flight frames (%.1f min; %zu searched), %lld frames with the explosions, score %u, lines %d, "
           "stage %d\n",
           opt.out.c_str(), flown.size(), flown.size() / (60.0 * FRAMES_PER_SECOND), searched, (long long)r.frames,
           score, lines, stage);
    printf("search: %.1f s, %ld plans tried, went back %d times; verified ok\n", search_s, trials, backs);
    return 0;
}
