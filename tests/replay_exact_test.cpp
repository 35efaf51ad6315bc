// Replays are exact: scripted live games in every variant and skill, paused or
// not, played back frame for frame, and stored replays that pin their end state.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "audio/audio.h"
#include "core/controls.h"
#include "core/platform.h"
#include "core/record.h"
#include "levels/levels.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "play/play.h"
#include "play/ship.h"
#include "random/random.h"
#include "replay/replay.h"
#include "proof/digest.h"
#include "support/game_fixture.h"
#include "terrain/terrain.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

const char* const VARIANT_NAMES[] = {"Classic", "Arcade", "Adrenaline"};
const char* const SKILL_NAMES[] = {"Easy", "Hard"};
const int MIN_GAME_FRAMES = 2000;
const int MAX_GAME_FRAMES = 20000;
const int PAUSE_FRAMES = 200;
const Fixed16 CLIMB_SPEED = 39321;  // 0.6 pixels per frame

enum PauseKind { NO_PAUSE, PAUSE_KEY, PAUSE_PAD };
const char* const PAUSE_NAMES[] = {"NoPause", "PausedByKey", "PausedByPad"};

// A player who climbs, and digs a way up whenever rock comes near above: nose
// down so that the exhaust blasts the rock, then nose up again. It then ends
// the game by its variant's plan: off the right edge, off the left edge, or
// flying into rock without digging.
class Pilot {
public:
    explicit Pilot(int variant) : variant_(variant) {
        if (variant == MODE_ADRENALINE - 1) {
            // The engine never stops: dig earlier and watch a wider column,
            // since the half turns push the ship sideways.
            safe_rows_ = 30;
            watch_columns_ = 6;
            dig_until_vy_ = 32768;
        }
    }

    void steer(TestControls& controls, int flight_frame) {
        controls.clear();
        if (game_state != STATE_PLAYING) return;
        if (record.lives != lives_seen_) {
            lives_seen_ = record.lives;
            life_frames_ = 0;
            lives_flown_++;
            go(CLIMB);
        }
        life_frames_++;
        phase_frames_++;
        choose_plan(flight_frame);

        Keys k;
        switch (phase_) {
        case CLIMB: climb(k); break;
        case TURN_DOWN:
            if (ship.angle == 256) {
                go(DIG);
                break;
            }
            half_turn(256, k);
            break;
        case DIG:
            k.thrust = true;
            if (phase_frames_ >= 10 || ship.vy > dig_until_vy_ || fixed_int(ship.y) > 190) go(TURN_UP);
            break;
        case TURN_UP:
            if (ship.angle == 768) {
                go(CLIMB);
                digs_++;
                break;
            }
            half_turn(768, k);
            break;
        case LEAVE:
            // Turn to the chosen side, then fly off the screen.
            if (ship.angle != leave_angle_)
                turn_towards(leave_angle_, leave_angle_ == 0, k);
            else
                k.thrust = true;
            break;
        case RAM:
            k.thrust = true;
            break;
        }
        if (flight_frame >= 50 && flight_frame < 53) k.blast = true;
        if (k.thrust) controls.key(SDLK_x);
        if (k.left) controls.key(SDLK_LEFT);
        if (k.right) controls.key(SDLK_RIGHT);
        if (k.slow) controls.key(SDLK_z);
        if (k.blast) controls.key(SDLK_c);
    }

private:
    enum Phase { CLIMB, TURN_DOWN, DIG, TURN_UP, LEAVE, RAM };
    struct Keys {
        bool thrust = false, left = false, right = false, slow = false, blast = false;
    };

    int variant_;
    Phase phase_ = CLIMB;
    int phase_frames_ = 0;
    int digs_ = 0;
    int lives_seen_ = -1;
    int lives_flown_ = 0;
    int life_frames_ = 0;
    int leave_angle_ = 0;
    int safe_rows_ = 18;
    int watch_columns_ = 1;
    Fixed16 dig_until_vy_ = 65536;

    void go(Phase p) {
        phase_ = p;
        phase_frames_ = 0;
    }

    void choose_plan(int flight_frame) {
        if (phase_ == LEAVE || phase_ == RAM || variant_ == MODE_ADRENALINE - 1) return;
        if (phase_ != CLIMB) return;
        const bool bonus_seen = record.stage >= 2;
        if (variant_ == MODE_CLASSIC - 1) {
            if (bonus_seen && flight_frame >= MIN_GAME_FRAMES) leave(0);
        } else if (lives_flown_ == 1) {
            if (bonus_seen && flight_frame >= MIN_GAME_FRAMES * 3 / 4) leave(0);
        } else if (lives_flown_ == 2) {
            if (life_frames_ >= 300) leave(512);
        } else {
            go(RAM);
        }
    }

    void leave(int angle) {
        leave_angle_ = angle;
        go(LEAVE);
    }

    // Empty rows above the ship's centre in the watched columns.
    int clearance() const {
        const int c = (fixed_int(ship.x) + ship.width / 2) / 2;
        const int r = (fixed_int(ship.y) + ship.height / 2) / 2;
        for (int k = 1; k <= r; k++)
            for (int dc = -watch_columns_; dc <= watch_columns_; dc++)
                if (terrain_pixel_at(c + dc, r - k) != 0) return k - 1;
        return INT_MAX;
    }

    void climb(Keys& k) {
        // Lean against sideways drift with fine turns.
        const Fixed16 want_vx = -(fixed_int(ship.x) - 72) * 2000;
        int lean = 0;
        if (ship.vx > want_vx + 8000) lean = -1;
        if (ship.vx < want_vx - 8000) lean = 1;
        const int target = 768 + 16 * lean;
        if (ship.angle != target) {
            const int diff = ((target - ship.angle) % 1024 + 1024 + 512) % 1024 - 512;
            k.slow = diff <= 16 && diff >= -16;
            if (diff > 0) k.right = true; else k.left = true;
        }
        k.thrust = ship.vy > -CLIMB_SPEED;
        if (clearance() <= safe_rows_) go(TURN_DOWN);
    }

    // Down and up again the same way round, so that Adrenaline's thrust in the
    // turns cancels out; the way changes from one dig to the next.
    void half_turn(int target, Keys& k) { turn_towards(target, digs_ % 2 == 0, k); }

    // Coarse steps, and a fine one to land exactly on the target.
    void turn_towards(int target, bool clockwise, Keys& k) {
        int diff = ((target - ship.angle) % 1024 + 1024) % 1024;
        if (!clockwise) diff = (1024 - diff) % 1024;
        k.slow = diff < 32;
        if (clockwise) k.right = true; else k.left = true;
    }
};

// A recorded live game: the digest after every frame that ran the game update.
struct LiveGame {
    std::vector<FrameDigest> frames;
    std::vector<uint8_t> bits;  // the control byte of every flight frame
    int max_stage = 1;
    int max_debris = 0;
    int paused_frames = 0;
    int blasts = 0;
};

bool in_game() { return game_state == STATE_PLAYING || game_state == STATE_SHIP_LOST; }

// One pass of the main loop: the frame, then the game pad's pause button.
void main_loop_frame() {
    run_frame();
    if (platform_button_held(PAD_BUTTON_PAUSE) && !paused && game_state == STATE_PLAYING) set_paused(1);
}

const int REPAUSE_FRAMES = 20;

// Holds the game paused, checking that nothing of it moves or draws, then
// resumes it through the pause menu. With the pad, the first "Resume" is
// chosen with the pause button still held, which the main loop answers by
// pausing again straight after the frame.
void hold_pause(GameFixture& game, uint64_t base, bool pad, LiveGame& live) {
    const FrameDigest frozen = take_digest(base);
    ASSERT_GT(frozen.debris, 0) << "paused with debris on screen";
    auto paused_frame = [&](const char* what, int i) {
        main_loop_frame();
        live.paused_frames++;
        ASSERT_EQ(digest_value(take_digest(base)), digest_value(frozen))
            << what << " " << i << ": " << describe(take_digest(base));
    };
    game.controls.clear();
    for (int i = 0; i < PAUSE_FRAMES; i++) {
        paused_frame("paused frame", i);
        ASSERT_EQ(paused, 1);
    }
    if (pad) {
        game.controls.key(SDLK_x);  // "Resume", the cursor's first row
        game.controls.button(PAD_BUTTON_PAUSE);
        paused_frame("resumed and paused again", 0);
        ASSERT_EQ(paused, 1);
        game.controls.clear();
        for (int i = 0; i < REPAUSE_FRAMES; i++) paused_frame("paused again", i);
    }
    game.controls.key(SDLK_x);
    paused_frame("the frame that resumes", 0);
    ASSERT_EQ(paused, 0);
}

// A chunk that the frame which pauses the game will not see burn out, so the
// pause holds debris on screen.
bool debris_outlasts_a_frame() {
    for (const Debris* d = debris_pool.active; d; d = d->next)
        if (d->age + 1 < d->period) return true;
    return false;
}

// Starts the variant from the start menu as the player does and flies it to
// its end, recording it in slot 0.
void fly_live_game(GameFixture& game, int variant, int skill, PauseKind pause, LiveGame& live) {
    record.play_mode = PLAY_LIVE;
    record.skill = skill;
    record.record_slot = 0;
    record.blast_enabled = 1;
    record.blast_stock = 2;
    game_state = STATE_START_MENU;
    menu_page = STATE_START_MENU;
    menu_cursor = variant;
    input_latch = 0;
    const uint64_t base = game_random_draws;
    game.controls.clear();
    game.controls.key(SDLK_x);
    run_frame();
    ASSERT_EQ(game_state, STATE_PLAYING);
    ASSERT_EQ(record.mode, variant + 1);

    Pilot pilot(variant);
    bool pause_done = pause == NO_PAUSE;
    while (in_game() && (int)live.frames.size() < MAX_GAME_FRAMES) {
        const int frame = (int)live.frames.size();
        pilot.steer(game.controls, frame);
        const bool pause_now = !pause_done && frame >= 600 && game_state == STATE_PLAYING && debris_outlasts_a_frame();
        if (pause_now && pause == PAUSE_KEY) game.controls.key(SDLK_SPACE);
        if (pause_now && pause == PAUSE_PAD) game.controls.button(PAD_BUTTON_PAUSE);
        const int32_t stock = record.blast_stock;
        main_loop_frame();
        live.frames.push_back(take_digest(base));
        live.bits.push_back(input_bits);
        if (record.blast_stock < stock) live.blasts++;
        if (record.stage > live.max_stage) live.max_stage = record.stage;
        if (debris_pool.live_count > live.max_debris) live.max_debris = debris_pool.live_count;
        if (pause_now) {
            ASSERT_EQ(paused, 1);
            pause_done = true;
            hold_pause(game, base, pause == PAUSE_PAD, live);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    game.controls.clear();
}

// Tables whose every place holds an unbeatable score: a live game then ends on
// the game-over screen like its replay, not on the high score page.
void fill_score_tables(TempFolder& folder) {
    const char* const keys[6] = {"cle", "clh", "are", "arh", "ade", "adh"};
    for (int table = 0; table < 6; table++) {
        // An entry of the table's own variant and skill.
        std::string entry(REPLAY_HEADER_BYTES, '\0');
        put_le32((uint8_t*)&entry[8], 0xFFFFFFFFu);
        put_le32((uint8_t*)&entry[24], (uint32_t)(table / 2 + MODE_CLASSIC));
        put_le32((uint8_t*)&entry[28], (uint32_t)(table % 2));
        for (int place = 1; place <= 5; place++) {
            char name[32];
            snprintf(name, sizeof name, "HiScore/%s%02d", keys[table], place);
            folder.write_file(name, entry);
        }
    }
}

// The main loop pass in which a menu starts a replay: the update ends with the
// start, the drawing follows, then the game pad's pause button is looked at.
bool start_replay_frame(const char* path) {
    snprintf(replay_path, sizeof replay_path, "%s", path);
    if (start_replay() != 1) return false;
    render_state();
    if (platform_button_held(PAD_BUTTON_PAUSE) && !paused && game_state == STATE_PLAYING) set_paused(1);
    return true;
}

// A replay from its start, with no control held, until the game is over.
std::vector<FrameDigest> play_back(TestControls& controls, const char* path, size_t max_frames) {
    std::vector<FrameDigest> frames;
    controls.clear();
    const uint64_t base = game_random_draws;
    if (!start_replay_frame(path)) return frames;
    while (in_game() && frames.size() < max_frames) {
        main_loop_frame();
        frames.push_back(take_digest(base));
    }
    return frames;
}

std::string mismatch_text(const DigestMismatch& m, const std::vector<FrameDigest>& live,
                          const std::vector<FrameDigest>& played) {
    std::string s = "first difference at frame " + std::to_string(m.frame) + ", field " + m.field + ": " + m.detail;
    if (m.field != "length") {
        s += "\n  live:   " + describe(live[m.frame]);
        s += "\n  replay: " + describe(played[m.frame]);
    }
    return s;
}

int count_bits(const std::vector<uint8_t>& bits, uint8_t mask) {
    int n = 0;
    for (uint8_t b : bits)
        if (b & mask) n++;
    return n;
}

struct GameCase {
    int variant;
    int skill;
    PauseKind pause;
};

std::string case_name(const ::testing::TestParamInfo<GameCase>& info) {
    return std::string(VARIANT_NAMES[info.param.variant]) + SKILL_NAMES[info.param.skill] +
           PAUSE_NAMES[info.param.pause];
}

class LiveAndReplay : public ::testing::TestWithParam<GameCase> {};

// In the pause menu: down, down to "Main Menu", and confirm.
void choose_main_menu(TestControls& controls) {
    const int keys[] = {SDLK_DOWN, 0, SDLK_DOWN, 0, SDLK_x};
    for (int key : keys) {
        controls.clear();
        if (key) controls.key(key);
        main_loop_frame();
    }
    controls.clear();
}

uint32_t header_word(const std::string& file, size_t offset) {
    return file.size() >= offset + 4 ? get_le32((const uint8_t*)file.data() + offset) : 0;
}

}  // namespace

TEST_P(LiveAndReplay, TheReplayPlaysTheRecordedGameFrameForFrame) {
    const GameCase c = GetParam();
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    fill_score_tables(game.folder);

    // The clock seeds each live game, so the pilot meets another landscape on
    // every run; Adrenaline's pilot may lose its ships early, and such a game
    // is flown again.
    LiveGame live;
    for (int attempt = 0; attempt < 8; attempt++) {
        live = LiveGame{};
        fly_live_game(game, c.variant, c.skill, c.pause, live);
        ASSERT_FALSE(HasFatalFailure());
        if ((int)live.frames.size() >= MIN_GAME_FRAMES && live.max_stage >= 2) break;
        game.run_frames(2);
    }
    ASSERT_FALSE(in_game()) << "the game ended";
    ASSERT_GE((int)live.frames.size(), MIN_GAME_FRAMES);
    EXPECT_GE(live.max_stage, 2) << "a stage bonus was paid";
    EXPECT_GT(count_bits(live.bits, INPUT_THRUST), 0);
    EXPECT_GT(count_bits(live.bits, INPUT_LEFT), 0);
    EXPECT_GT(count_bits(live.bits, INPUT_RIGHT), 0);
    EXPECT_GT(count_bits(live.bits, INPUT_COARSE), 0);
    EXPECT_EQ(live.blasts, 2);
    EXPECT_GT(live.max_debris, 0) << "the exhaust dug rock";
    EXPECT_EQ(live.frames.back().lives, 0);
    const int pause_frames[] = {0, PAUSE_FRAMES + 1, PAUSE_FRAMES + REPAUSE_FRAMES + 2};
    EXPECT_EQ(live.paused_frames, pause_frames[c.pause]);

    const int32_t score = record.score;
    const int32_t lines = record.lines_climbed;
    const std::string file = game.folder.read_file("replay0");
    EXPECT_EQ(header_word(file, 8), (uint32_t)score);
    EXPECT_EQ(header_word(file, 12), (uint32_t)lines);

    // The viewer has Easy selected and no blasts left: neither may matter.
    record.skill = SKILL_EASY;
    record.blast_stock = 0;
    const std::vector<FrameDigest> played = play_back(game.controls, "replay0", live.frames.size() + 100);
    const DigestMismatch m = first_mismatch(live.frames, played);
    EXPECT_EQ(m.frame, -1) << mismatch_text(m, live.frames, played);
    EXPECT_EQ(digest_chain(played), digest_chain(live.frames));
    EXPECT_EQ(record.score, score);
    EXPECT_EQ(record.lines_climbed, lines);
    EXPECT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(record.skill, SKILL_EASY) << "the player's skill is back";
    EXPECT_EQ(record.blast_stock, 0) << "watching spends none of the player's blasts";
    EXPECT_EQ(playback_file, nullptr);
    printf("%s %s %s: %zu frames compared, score %d, lines %d, stage %d\n", VARIANT_NAMES[c.variant],
           SKILL_NAMES[c.skill], PAUSE_NAMES[c.pause], played.size(), score, lines, live.max_stage);
}

INSTANTIATE_TEST_SUITE_P(Games, LiveAndReplay,
                         ::testing::Values(GameCase{0, 0, NO_PAUSE}, GameCase{0, 1, NO_PAUSE}, GameCase{1, 0, NO_PAUSE},
                                           GameCase{1, 1, NO_PAUSE}, GameCase{2, 0, NO_PAUSE}, GameCase{2, 1, NO_PAUSE},
                                           GameCase{0, 0, PAUSE_KEY}, GameCase{0, 1, PAUSE_KEY},
                                           GameCase{1, 0, PAUSE_KEY}, GameCase{1, 1, PAUSE_KEY},
                                           GameCase{2, 0, PAUSE_KEY}, GameCase{2, 1, PAUSE_KEY},
                                           GameCase{1, 0, PAUSE_PAD}),
                         case_name);

// Stored replays with the end they must reach. Any change to what a game draws
// from the game generator, or in which order, changes these and fails here.
namespace {

struct Fixture {
    const char* file;
    size_t frames;
    int32_t score;
    int32_t lines;
    uint64_t chain;  // digest_chain of the playback
};

const Fixture FIXTURES[] = {
    {"classic-easy.replay", 2109, 1718, 627, 649306939743814689ull},
    {"arcade-hard.replay", 2339, 556, 282, 9386308095012454528ull},
    {"adrenaline-easy.replay", 2446, 1275, 718, 7782728107482299525ull},
};

fs::path fixture_dir() { return fs::path(__FILE__).parent_path() / "fixtures" / "replays"; }

std::string fixture_bytes(const char* name) {
    std::ifstream in(fixture_dir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What else the viewer's game may have that a replay must not depend on.
enum Surroundings {
    AS_INSTALLED,
    SOUND_MISSING,
    NO_MUSIC_FOLDER,
    EMPTY_MUSIC_FOLDER,
    OTHER_VOLUMES,
    OTHER_LEVEL_STYLE,
    BLACK_ROCK_STYLE,
    OTHER_PLAYER_SETTINGS,
};
const char* const SURROUNDINGS_NAMES[] = {"AsInstalled",     "SoundMissing",   "NoMusicFolder",
                                          "EmptyMusicFolder", "OtherVolumes",   "OtherLevelStyle",
                                          "BlackRockStyle",   "OtherPlayerSettings"};

const char* const OTHER_STYLE =
    "# greens and blues\n"
    "style1.bmp\n"
    "3\n"
    "10 220 40 5 110 20\n"
    "90 90 250 40 40 120\n"
    "250 250 0 120 120 0\n"
    "2\n"
    "0 255 255\n"
    "255 0 255\n";

// Rock as black as empty space, edges and fill.
const char* const BLACK_ROCK =
    "style1.bmp\n"
    "1\n"
    "0 0 0 0 0 0\n"
    "1\n"
    "255 255 255\n";

class StoredReplays : public ::testing::TestWithParam<Surroundings> {
protected:
    TempFolder folder;
    TestControls controls;

    ~StoredReplays() override { stop_game(); }

    void prepare(Surroundings s) {
        folder.link_media();
        std::error_code ec;
        switch (s) {
        case SOUND_MISSING:
            folder.copy_media_folder("sounds");
            fs::remove(fs::path(folder.path()) / "sounds" / "expl1.wav", ec);
            break;
        case NO_MUSIC_FOLDER: fs::remove(fs::path(folder.path()) / "music", ec); break;
        case EMPTY_MUSIC_FOLDER:
            fs::remove(fs::path(folder.path()) / "music", ec);
            fs::create_directory(fs::path(folder.path()) / "music", ec);
            break;
        case OTHER_LEVEL_STYLE:
        case BLACK_ROCK_STYLE:
            folder.copy_media_folder("bscript");
            for (const auto& entry : fs::directory_iterator(fs::path(folder.path()) / "bscript"))
                fs::remove(entry.path(), ec);
            folder.write_file("bscript/other.lev", s == OTHER_LEVEL_STYLE ? OTHER_STYLE : BLACK_ROCK);
            break;
        default: break;
        }
    }

    void adjust(Surroundings s) {
        switch (s) {
        case SOUND_MISSING: EXPECT_EQ(audio_enabled, 0); break;
        case OTHER_VOLUMES:
            record.sfx_volume = 3;
            record.music_volume = 0;
            apply_sfx_volume();
            apply_music_volume();
            break;
        case OTHER_LEVEL_STYLE:
        case BLACK_ROCK_STYLE: misc_random_seed(123457u, 987653u, 555557u); break;
        case OTHER_PLAYER_SETTINGS:
            record.skill = SKILL_HARD;
            record.particle_gravity_x = 700;
            record.particle_gravity_y = -100;
            record.ship_gravity_x = 900;
            record.ship_gravity_y = 0;
            record.tuning_spare = 5;
            record.max_speed = 1;
            record.blast_enabled = 1;
            record.blast_stock = 50;
            record.flame_colours = 7;
            record.record_slot = 3;
            break;
        default: break;
        }
    }
};

}  // namespace

TEST_P(StoredReplays, PlayToTheirPinnedEnd) {
    prepare(GetParam());
    ASSERT_EQ(start_game_here(), 0);
    adjust(GetParam());
    const int32_t skill = record.skill;
    for (const Fixture& f : FIXTURES) {
        SCOPED_TRACE(f.file);
        const std::string bytes = fixture_bytes(f.file);
        ASSERT_GT(bytes.size(), (size_t)REPLAY_HEADER_BYTES) << "missing " << (fixture_dir() / f.file);
        folder.write_file("HiScore/cle01", bytes);
        const std::vector<FrameDigest> frames = play_back(controls, "HiScore/cle01", 30000);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(game_state, STATE_GAME_OVER);
        EXPECT_EQ(frames.size(), f.frames);
        // The header holds what the recorded game scored; the playback must score it too.
        EXPECT_EQ((uint32_t)record.score, header_word(bytes, 8));
        EXPECT_EQ((uint32_t)record.lines_climbed, header_word(bytes, 12));
        EXPECT_EQ(record.score, f.score);
        EXPECT_EQ(record.lines_climbed, f.lines);
        EXPECT_EQ(digest_chain(frames), f.chain) << "final frame: " << describe(frames.back());
        EXPECT_EQ(record.skill, skill);
        if (GetParam() == OTHER_LEVEL_STYLE) {
            EXPECT_EQ(level_style.colour_pair_count, 3) << "the other style was used";
        }
        printf("%s: %zu frames, score %d, lines %d, chain %llu\n", f.file, frames.size(), record.score,
               record.lines_climbed, (unsigned long long)digest_chain(frames));
        // Back to the main menu, as the game-over screen leads after a replay.
        controls.key(SDLK_x);
        for (int i = 0; i < 3 && game_state == STATE_GAME_OVER; i++) run_frame();
        controls.clear();
        input_latch = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Surroundings, StoredReplays,
                         ::testing::Values(AS_INSTALLED, SOUND_MISSING, NO_MUSIC_FOLDER, EMPTY_MUSIC_FOLDER,
                                           OTHER_VOLUMES, OTHER_LEVEL_STYLE, BLACK_ROCK_STYLE, OTHER_PLAYER_SETTINGS),
                         [](const ::testing::TestParamInfo<Surroundings>& info) {
                             return std::string(SURROUNDINGS_NAMES[info.param]);
                         });

// Not run with the suite: flies the games behind the stored replays and writes
// them into the source tree. Run with --gtest_also_run_disabled_tests and
// --gtest_filter=StoredReplayFiles.*, then put the printed figures above.
TEST(StoredReplayFiles, DISABLED_Record) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    fill_score_tables(game.folder);
    const GameCase games[] = {{0, SKILL_EASY, NO_PAUSE}, {1, SKILL_HARD, PAUSE_KEY}, {2, SKILL_EASY, PAUSE_PAD}};
    for (size_t i = 0; i < 3; i++) {
        LiveGame live;
        for (int attempt = 0; attempt < 8; attempt++) {
            live = LiveGame{};
            fly_live_game(game, games[i].variant, games[i].skill, games[i].pause, live);
            ASSERT_FALSE(HasFatalFailure());
            if ((int)live.frames.size() >= MIN_GAME_FRAMES && live.max_stage >= 2) break;
        }
        std::error_code ec;
        fs::create_directories(fixture_dir(), ec);
        fs::copy_file(fs::path(game.folder.path()) / "replay0", fixture_dir() / FIXTURES[i].file,
                      fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        printf("    {\"%s\", %zu, %d, %d, %lluull},\n", FIXTURES[i].file, live.frames.size(), record.score,
               record.lines_climbed, (unsigned long long)digest_chain(live.frames));
        game.controls.key(SDLK_x);
        game.run_frames(3);
    }
}

TEST(AbandonedGame, ItsRecordingStaysInItsSlotAndReplaysTheSameGameToWhereItWasLeft) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    game.folder.write_file("replay3", "another slot");
    game.folder.write_file("HiScore/are01", "a table entry");

    // An Arcade game left at its 700th frame through the pause menu's "Main Menu".
    record.play_mode = PLAY_LIVE;
    record.skill = SKILL_EASY;
    record.record_slot = 0;
    game_state = STATE_START_MENU;
    menu_page = STATE_START_MENU;
    menu_cursor = 1;
    input_latch = 0;
    const uint64_t base = game_random_draws;
    game.controls.key(SDLK_x);
    run_frame();
    Pilot pilot(1);
    std::vector<FrameDigest> live;
    while (live.size() < 700) {
        ASSERT_TRUE(in_game());
        pilot.steer(game.controls, (int)live.size());
        if (live.size() == 699) game.controls.key(SDLK_SPACE);
        main_loop_frame();
        live.push_back(take_digest(base));
    }
    ASSERT_EQ(paused, 1);
    choose_main_menu(game.controls);
    ASSERT_EQ(game_state, STATE_GAME_OVER);
    EXPECT_EQ(record_file, nullptr);
    const std::string file = game.folder.read_file("replay0");
    EXPECT_EQ(header_word(file, 8), (uint32_t)record.score) << "finished as at a game over";
    EXPECT_EQ(header_word(file, 12), (uint32_t)record.lines_climbed);
    EXPECT_GT(record.lines_climbed, 0);
    EXPECT_EQ(game.folder.read_file("replay3"), "another slot");
    EXPECT_EQ(game.folder.read_file("HiScore/are01"), "a table entry");
    EXPECT_FALSE(file_exists("HiScore/are02")) << "no high score for an abandoned game";

    // The replay plays the 700 frames and leaves in the next one, as the pause
    // control leaves a replay, instead of flying on with no controls.
    record.skill = SKILL_HARD;
    std::vector<FrameDigest> played = play_back(game.controls, "replay0", live.size() + 3000);
    ASSERT_EQ(played.size(), live.size() + 1);
    played.pop_back();
    const DigestMismatch m = first_mismatch(live, played);
    EXPECT_EQ(m.frame, -1) << mismatch_text(m, live, played);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(menu_page, STATE_MAIN_MENU);
    EXPECT_EQ(menu_cursor, 0);
    EXPECT_EQ(input_latch, 1);
    EXPECT_EQ(background_style, BACKGROUND_MENU);
    EXPECT_EQ(record.play_mode, PLAY_LIVE);
    EXPECT_EQ(record.skill, SKILL_HARD) << "the player's skill is back";
    EXPECT_EQ(playback_file, nullptr);
}

TEST(ReplayEnd, AFileCutShortEndsWhereItsWholePairsEnd) {
    const std::string full = fixture_bytes("classic-easy.replay");
    // Cut in the middle of a pair in the second block.
    const size_t cut = REPLAY_HEADER_BYTES + REPLAY_BLOCK_BYTES + 301;
    ASSERT_GT(full.size(), cut);
    size_t recorded = 0;
    for (size_t i = REPLAY_HEADER_BYTES; i + 2 <= cut; i += 2) recorded += (uint8_t)full[i];

    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    game.folder.write_file("whole", full);
    game.folder.write_file("cut", full.substr(0, cut));
    const std::vector<FrameDigest> whole = play_back(game.controls, "whole", 30000);
    ASSERT_GT(whole.size(), recorded + 1) << "the whole game goes on past the cut";
    std::vector<FrameDigest> played = play_back(game.controls, "cut", 30000);
    ASSERT_EQ(played.size(), recorded + 1);
    EXPECT_EQ(game_state, STATE_MAIN_MENU);
    EXPECT_EQ(record.play_mode, PLAY_LIVE);
    played.pop_back();
    const std::vector<FrameDigest> before_cut(whole.begin(), whole.begin() + (long)recorded);
    const DigestMismatch m = first_mismatch(before_cut, played);
    EXPECT_EQ(m.frame, -1) << mismatch_text(m, before_cut, played);
}

TEST(ReplayEnd, TheSkillOfAHardReplayGoesBackToThePlayers) {
    struct Case {
        const char* what;
        bool by_pause_menu;  // else by the pause control in flight
    };
    for (const Case& c : {Case{"the pause control", false}, Case{"the pause menu's Main Menu", true}}) {
        SCOPED_TRACE(c.what);
        GameFixture game;
        ASSERT_EQ(game.started(), 0);
        game.folder.write_file("replay5", fixture_bytes("arcade-hard.replay"));
        record.skill = SKILL_EASY;
        record.play_mode = PLAY_LIVE;
        // The game pad's pause button held while the menu starts the replay
        // pauses it after that frame; in flight the same button ends it instead.
        if (c.by_pause_menu) game.controls.button(PAD_BUTTON_PAUSE);
        ASSERT_TRUE(start_replay_frame("replay5"));
        EXPECT_EQ(paused, c.by_pause_menu ? 1 : 0);
        game.controls.clear();
        for (int i = 0; i < 300; i++) main_loop_frame();
        EXPECT_EQ(record.skill, SKILL_HARD);
        EXPECT_EQ(record.play_mode, PLAY_REPLAY);
        ASSERT_TRUE(in_game());
        game.controls.clear();
        if (c.by_pause_menu) {
            ASSERT_EQ(paused, 1);
            choose_main_menu(game.controls);
            EXPECT_EQ(game_state, STATE_GAME_OVER);
        } else {
            game.controls.key(SDLK_SPACE);
            main_loop_frame();
            EXPECT_EQ(game_state, STATE_MAIN_MENU);
            EXPECT_EQ(input_latch, 1);
        }
        EXPECT_EQ(paused, 0);
        EXPECT_EQ(menu_page, STATE_MAIN_MENU);
        EXPECT_EQ(record.skill, SKILL_EASY);
        EXPECT_EQ(record.play_mode, PLAY_LIVE);
        EXPECT_EQ(playback_file, nullptr);
    }
}

TEST(Pause, DebrisStandStillAndDrawNothingFromTheGameGenerator) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    record.play_mode = PLAY_LIVE;
    start_classic();
    render_state();
    spawn_debris(8, 40 << 16, 30 << 16, 30000, -20000);
    spawn_debris(8, 100 << 16, 90 << 16, -50000, 10000);
    spawn_debris(8, 158 << 16, 60 << 16, 70000, 0);
    run_frame();  // a flight frame: the chunks move and take their sizes
    ASSERT_EQ(debris_pool.live_count, 3);

    struct Chunk {
        Fixed16 x, y, vx, vy;
        int32_t age, w, h;
    };
    auto chunks = [] {
        std::vector<Chunk> v;
        for (Debris* d = debris_pool.active; d; d = d->next)
            v.push_back({d->x, d->y, d->vx, d->vy, d->age, d->first_colour, d->last_colour});
        return v;
    };
    const std::vector<Chunk> before = chunks();
    const uint64_t draws = game_random_draws;
    const uint16_t orange = (uint16_t)SDL_MapRGB(play_surface->format, 255, 153, 51);

    set_paused(1);
    for (int frame = 0; frame < 50; frame++) {
        run_frame();
        ASSERT_EQ(game_random_draws, draws);
        const std::vector<Chunk> now = chunks();
        ASSERT_EQ(now.size(), before.size());
        for (size_t i = 0; i < now.size(); i++) {
            ASSERT_EQ(memcmp(&now[i], &before[i], sizeof(Chunk)), 0) << "chunk " << i << " frame " << frame;
            // Still drawn where it stands, at its last size (clipped at the field's edge).
            ASSERT_GE(now[i].w, DEBRIS_MIN_SIZE);
            ASSERT_LE(now[i].w, DEBRIS_MAX_SIZE);
            ASSERT_GE(now[i].h, DEBRIS_MIN_SIZE);
            ASSERT_LE(now[i].h, DEBRIS_MAX_SIZE);
            const int x0 = fixed_int(now[i].x), y0 = fixed_int(now[i].y);
            for (int y = y0; y < y0 + now[i].h && y < 120; y++)
                for (int x = x0; x < x0 + now[i].w && x < 160; x++)
                    ASSERT_EQ(get_pixel16(play_surface, x, y), orange) << x << "," << y;
        }
    }

    // The first frame that runs the update again moves and ages them, two size draws each.
    set_paused(0);
    run_frame();
    const std::vector<Chunk> after = chunks();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i].age, before[i].age + 1);
        EXPECT_EQ(after[i].x, wrap_add(before[i].x, before[i].vx) > FIELD_RIGHT ? FIELD_RIGHT
                                                                               : wrap_add(before[i].x, before[i].vx));
    }
    EXPECT_EQ(game_random_draws, draws + 2 * after.size());
}

TEST(ExtremeTuning, AReplayWithGravityAtTheLimitsPlaysWithoutHarm) {
    struct Case {
        Fixed16 particle_x, particle_y, ship_x, ship_y;
        int32_t spare;
    };
    const Case cases[] = {
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, -1},
        {0, INT32_MIN, 0, INT32_MAX, 0},
    };
    const uint8_t pairs[] = {50,  INPUT_THRUST, 20,  INPUT_RIGHT | INPUT_COARSE | INPUT_THRUST,
                             30,  INPUT_LEFT,   255, INPUT_THRUST,
                             100, INPUT_BLAST | INPUT_THRUST, 0, INPUT_LEFT | INPUT_THRUST,
                             255, INPUT_RIGHT};
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    record.blast_enabled = 1;
    record.blast_stock = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.particle_x << " " << c.particle_y << " " << c.ship_x << " " << c.ship_y);
        for (int skill : {SKILL_EASY, SKILL_HARD}) {
            ReplayHeader h{};
            h.format = 1;
            h.seed = 4242;
            h.mode = MODE_ARCADE;
            h.skill = skill;
            h.particle_gravity_x = c.particle_x;
            h.particle_gravity_y = c.particle_y;
            h.ship_gravity_x = c.ship_x;
            h.ship_gravity_y = c.ship_y;
            h.tuning_spare = c.spare;
            uint8_t bytes[REPLAY_HEADER_BYTES];
            replay_header_encode(h, bytes);
            game.folder.write_file("replay9", std::string((const char*)bytes, sizeof bytes) +
                                                  std::string((const char*)pairs, sizeof pairs));
            // Twice: the same file must give the same game.
            std::vector<FrameDigest> runs[2];
            for (auto& frames : runs) {
                frames = play_back(game.controls, "replay9", 400);
                ASSERT_FALSE(frames.empty());
                for (const FrameDigest& d : frames) {
                    ASSERT_GE(d.angle, 0);
                    ASSERT_LT(d.angle, 1024);
                    ASSERT_GE(d.particles, 0);
                    ASSERT_LE(d.particles, MAX_PARTICLES);
                    ASSERT_GE(d.debris, 0);
                    ASSERT_LE(d.debris, MAX_DEBRIS);
                    ASSERT_LT(d.scroll_y, PAGE_HEIGHT);
                    ASSERT_LE(d.countdown, COUNTDOWN_MAX);
                }
                // Leave what is left of it through the pause control, or the
                // game-over screen to the main menu.
                game.controls.key(SDLK_SPACE);
                for (int i = 0; i < 5000 && in_game(); i++) run_frame();
                game.controls.clear();
                if (game_state == STATE_GAME_OVER) {
                    run_frame();
                    game.controls.key(SDLK_x);
                    run_frame();
                    game.controls.clear();
                }
                EXPECT_EQ(game_state, STATE_MAIN_MENU);
                EXPECT_EQ(playback_file, nullptr);
                EXPECT_EQ(record.play_mode, PLAY_LIVE);
                run_frame();
            }
            const DigestMismatch m = first_mismatch(runs[0], runs[1]);
            EXPECT_EQ(m.frame, -1) << mismatch_text(m, runs[0], runs[1]);
        }
    }
}
