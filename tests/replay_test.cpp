// Replay files: the header, the run-length recorder, playback and bad files.
#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/states.h"
#include "core/controls.h"
#include "core/record.h"
#include "play/play.h"
#include "random/random.h"
#include "replay/replay.h"
#include "support/game_fixture.h"
#include "ui/menus.h"

namespace {

// Both halves are int although each is one byte in the file, so they print as numbers when a
// comparison fails. pair_bytes and data_pairs convert between the two forms.
typedef std::vector<std::pair<int, int>> Pairs;  // (run length, control byte)

// THRUST and TURN are different bytes, so frames that switch between them make runs of one frame
// each.
const uint8_t THRUST = INPUT_THRUST;
const uint8_t TURN = INPUT_RIGHT | INPUT_COARSE;

// Reads four bytes at the offset without a bounds check, so a test asserts the file's size before
// it calls this.
uint32_t le32_at(const std::string& s, size_t offset) {
    return get_le32(reinterpret_cast<const uint8_t*>(s.data()) + offset);
}

// Encodes a header through the game's own encoder. Mode and skill go in unchecked, which lets the
// tests make headers that playback must refuse. The fields not set here, score and lines among
// them, stay 0 from the braces. The gravity and spare values all differ, so a field loaded into
// the wrong place shows up in the start_replay test.
std::string header_bytes(int32_t mode, int32_t skill, uint32_t seed = 1234) {
    ReplayHeader h{};
    h.format = 1;
    h.seed = seed;
    memcpy(h.name, "PILOT\0\0\0", 8);
    h.mode = mode;
    h.skill = skill;
    h.particle_gravity_x = -5;
    h.particle_gravity_y = 4000;
    h.ship_gravity_x = 7;
    h.ship_gravity_y = 5000;
    h.tuning_spare = 99;
    uint8_t bytes[REPLAY_HEADER_BYTES];
    replay_header_encode(h, bytes);
    return std::string(reinterpret_cast<char*>(bytes), REPLAY_HEADER_BYTES);
}

// Two bytes a pair and nothing else: no header and no zero tail. A case that wants a full
// 1000-byte block adds the filler itself.
std::string pair_bytes(const Pairs& pairs) {
    std::string s;
    for (auto& p : pairs) {
        s += (char)p.first;
        s += (char)p.second;
    }
    return s;
}

// Starts after the header and reads to the end of the file, zero tail included. An odd last byte
// is dropped. The uint8_t casts matter where char is signed: without them a run length of 255
// would come out as -1.
Pairs data_pairs(const std::string& file) {
    Pairs out;
    for (size_t i = REPLAY_HEADER_BYTES; i + 1 < file.size(); i += 2)
        out.push_back({(uint8_t)file[i], (uint8_t)file[i + 1]});
    return out;
}

// What a game start does before a live game is recorded in slot 0.
void start_live_recording() {
    // The defaults come first because they would overwrite the fields set below, and
    // replay_begin_recording comes last because it writes the header from the record. The slot's
    // file is named relative to the working folder, so the tests make their TempFolder before
    // calling this.
    record_set_defaults();
    record.play_mode = PLAY_LIVE;
    record.mode = MODE_ARCADE;
    record.record_slot = 0;
    replay_buffer_pos = 0;
    replay_run_count = 0;
    prev_input_bits = 0;
    replay_first_frame = 1;
    replay_begin_recording();
}

// The run in progress is only counted, not stored, until the byte changes, the count reaches 255
// or the recording ends. After these frames the last run is therefore usually still missing from
// the buffer.
void record_frames(const std::vector<uint8_t>& frames) {
    for (uint8_t b : frames) replay_record_frame(b);
}

// What the game over does: the last run is stored and written, the header patched.
void finish_recording() { replay_record_run(prev_input_bits, 1, 1); }

// What a replay's game start and its flight frames do.
std::vector<uint8_t> play_frames(const char* path, size_t count) {
    // Closes a playback that an earlier step left open and clears its end flag. With the run count
    // at 0 the first replay_play_frame has to fetch a pair, and that opens replay_path. The
    // playback stays open on return, so callers finish with replay_read_run(1, 0).
    replay_read_run(1, 0);
    snprintf(replay_path, sizeof replay_path, "%s", path);
    record.play_mode = PLAY_REPLAY;
    replay_buffer_pos = 0;
    replay_run_count = 0;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; i++) out.push_back(replay_play_frame());
    return out;
}

// The parentheses matter: with braces this would be a vector of the two values n and b instead of
// n copies of b.
std::vector<uint8_t> repeat(uint8_t b, int n) { return std::vector<uint8_t>(n, b); }

// Starts with THRUST, so an even n ends on TURN and an odd n on THRUST. Several cases rely on that
// to continue the last run or to break it.
std::vector<uint8_t> alternating(int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; i++) v.push_back(i % 2 ? TURN : THRUST);
    return v;
}

// Joins the parts as plain frames. Where one part ends on the byte the next begins with, the
// recorder sees a single run: alternating(500) followed by 254 TURN frames ends in one run of 255.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The frames a run-length list of pairs stands for.
std::vector<uint8_t> expand(const Pairs& pairs) {
    // The reverse of recording: each pair becomes that many copies of its byte, and a pair with a
    // count of 0 adds no frames.
    std::vector<uint8_t> v;
    for (auto& p : pairs) v.insert(v.end(), p.first, (uint8_t)p.second);
    return v;
}

}  // namespace

// Checks the 52 header bytes one field at a time at fixed offsets, so a change in layout or byte
// order fails here even if encoder and decoder still agree with each other.
TEST(ReplayRecording, HeaderIsWrittenLittleEndianAndTheGameIsSeededFromTheClock) {
    TempFolder folder;
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0);
    record_set_defaults();
    record.play_mode = PLAY_LIVE;
    record.record_slot = 7;
    record.mode = MODE_ADRENALINE;
    record.skill = SKILL_HARD;
    record.particle_gravity_x = -3;
    record.particle_gravity_y = 0x01020304;
    record.ship_gravity_x = 11;
    record.ship_gravity_y = 3276;
    record.tuning_spare = -77;
    record.score = 555;  // the last game's: the header starts at 0
    // Twelve bytes with the literal's own terminator. The bytes after the first zero are there to
    // show that the name is copied as raw bytes and not as a string that stops at its end.
    memcpy(record.player_name, "ABC\0junk\0\0\0", 12);

    // The two tick readings bracket the one taken inside the call, whose exact value the test
    // cannot know.
    uint32_t before = SDL_GetTicks();
    replay_begin_recording();
    uint32_t after = SDL_GetTicks();
    // Drawn straight after the seeding, so it must equal the first number of a fresh std::mt19937
    // with the same seed.
    uint32_t first_draw = game_random_next();
    // The recording is still open, so its header may sit in the stdio buffer until it is flushed.
    fflush(record_file);

    // The game is recorded beside its slot until it ends.
    EXPECT_FALSE(file_exists("replay7"));
    std::string file = folder.read_file("replay7.tmp");
    ASSERT_EQ(file.size(), 52u);
    EXPECT_EQ(le32_at(file, 0), 1u);
    uint32_t seed = le32_at(file, 4);
    // Unsigned arithmetic checks both bounds at once. With before 100, after 102 and a tick of 101
    // taken inside, the difference is 1, and 1 <= 2 holds. A seed from an earlier tick would wrap
    // to a huge number and fail.
    EXPECT_LE(seed - (before - 0x10000000u), after - before) << "seed is the tick count less 0x10000000";
    EXPECT_EQ(first_draw, std::mt19937(seed)()) << "the game generator is seeded with the header's seed";
    EXPECT_EQ(le32_at(file, 8), 0u);
    EXPECT_EQ(le32_at(file, 12), 0u);
    EXPECT_EQ(file.substr(16, 8), std::string("ABC\0junk", 8)) << "the name's first 8 bytes, unchanged";
    EXPECT_EQ(le32_at(file, 24), 3u);
    EXPECT_EQ(le32_at(file, 28), 1u);
    EXPECT_EQ((int32_t)le32_at(file, 32), -3);
    EXPECT_EQ(file.substr(36, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(le32_at(file, 40), 11u);
    EXPECT_EQ(le32_at(file, 44), 3276u);
    EXPECT_EQ((int32_t)le32_at(file, 48), -77);

    // An 8-letter name fills the field with no terminator.
    memcpy(record.player_name, "ABCDEFGH\0\0\0", 12);
    // Beginning again in the same slot starts the temporary file afresh, so its size is 52 again
    // and not 104.
    replay_begin_recording();
    fflush(record_file);
    file = folder.read_file("replay7.tmp");
    ASSERT_EQ(file.size(), 52u);
    // The ninth byte is the low byte of the mode at offset 24, which is 3 for MODE_ADRENALINE. It
    // follows the H directly, so a reader of the name must stop after 8 bytes.
    EXPECT_EQ(file.substr(16, 9), std::string("ABCDEFGH\x03", 9));
    SDL_Quit();
}

// A pair is stored as soon as its run reaches 255: 600 frames give 255, 255 and a final 90. After
// 510 frames both full pairs are already stored and nothing is counting, so finishing stores a
// count of 0 with the last byte.
TEST(ReplayRecording, RunsAreStoredAsPairsOfAtMost255) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frames;
        Pairs pairs;
    };
    // Seven frames that all differ from their neighbours give seven pairs with a count of 1, the
    // least compact case.
    Pairs each_frame;
    for (uint8_t b : alternating(7)) each_frame.push_back({1, b});
    const Case cases[] = {
        {"600 identical frames", repeat(THRUST, 600), {{255, THRUST}, {255, THRUST}, {90, THRUST}}},
        {"300 identical frames", repeat(TURN, 300), {{255, TURN}, {45, TURN}}},
        {"a byte that changes every frame", alternating(7), each_frame},
        {"the first frame's byte is not compared with the start's 0", repeat(TURN, 3), {{3, TURN}}},
        {"runs of 0 bytes count like any other",
         concat({repeat(0, 4), repeat(THRUST, 2), repeat(0, 256)}),
         {{4, 0}, {2, THRUST}, {255, 0}, {1, 0}}},
        {"a run of exactly 255 is followed by the next run, not by a pair of 0",
         concat({repeat(THRUST, 255), repeat(TURN, 2), repeat(THRUST, 510), repeat(0, 1)}),
         {{255, THRUST}, {2, TURN}, {255, THRUST}, {255, THRUST}, {1, 0}}},
        {"a run ending on the cap is finished by a pair of 0",
         repeat(THRUST, 510),
         {{255, THRUST}, {255, THRUST}, {0, THRUST}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        start_live_recording();
        record_frames(c.frames);
        // Set after the header was written with zeros, so these values can only reach the file
        // through the patch made when the game ends.
        record.score = 123456;
        record.lines_climbed = 789;
        finish_recording();
        EXPECT_EQ(record_file, nullptr);

        std::string file = folder.read_file("replay0");
        // The header and one block of 500 pairs. Every case here fits in one block, and a block is
        // written whole however few pairs it holds.
        ASSERT_EQ(file.size(), 52u + 1000u);
        EXPECT_EQ(le32_at(file, 8), 123456u);
        EXPECT_EQ(le32_at(file, 12), 789u);
        EXPECT_EQ(le32_at(file, 24), (uint32_t)MODE_ARCADE) << "the patch leaves the rest of the header alone";
        Pairs stored = data_pairs(file);
        Pairs expected = c.pairs;
        expected.resize(500, {0, 0});  // the rest of the block is zero bytes
        EXPECT_EQ(stored, expected);
    }
}

// Covers the edge between two blocks. A full buffer is not written until another pair needs room,
// so 501 and 502 alternating frames leave different files behind while the game runs.
TEST(ReplayRecording, BlocksAreWrittenAsTheBufferFills) {
    TempFolder folder;
    start_live_recording();
    record_frames(alternating(501));  // 500 pairs stored, the 501st run still counting
    fflush(record_file);
    EXPECT_EQ(folder.read_file("replay0.tmp").size(), 52u) << "a full buffer waits for the next pair";
    // The position counts bytes, not pairs: 500 pairs of two bytes.
    EXPECT_EQ(replay_buffer_pos, 1000);

    // Finishing on a full buffer writes it, then a block holding only the final pair.
    finish_recording();
    std::string file = folder.read_file("replay0");
    ASSERT_EQ(file.size(), 52u + 2000u);
    Pairs pairs = data_pairs(file);
    // Pairs count from 0 and even ones are THRUST, so pair 499 is TURN and closes the first block,
    // while pair 500 is THRUST and opens the second.
    EXPECT_EQ(pairs[499], std::make_pair(1, (int)TURN));
    EXPECT_EQ(pairs[500], std::make_pair(1, (int)THRUST));
    // Past the header, the first block and the one pair in the second block, the remaining 998
    // bytes must be zero and not leftovers of the first block.
    EXPECT_EQ(file.substr(52 + 1002), std::string(998, '\0'));

    // The 501st pair of a game still in progress starts the second block at once.
    TempFolder second;
    start_live_recording();
    record_frames(alternating(502));
    fflush(record_file);
    EXPECT_EQ(second.read_file("replay0.tmp").size(), 52u + 1000u);
    // Storing the 501st pair wrote out the full block and went in at the start of the buffer,
    // taking two bytes. The 502nd run is still counting.
    EXPECT_EQ(replay_buffer_pos, 2);
    finish_recording();
    file = second.read_file("replay0");
    ASSERT_EQ(file.size(), 52u + 2000u);
    pairs = data_pairs(file);
    EXPECT_EQ(pairs[500], std::make_pair(1, (int)THRUST));
    EXPECT_EQ(pairs[501], std::make_pair(1, (int)TURN));
    EXPECT_EQ(pairs[502], std::make_pair(0, 0));
}

// The frames must leave the recorder's state just as start_live_recording set it, down to the flag
// for the first frame.
TEST(ReplayRecording, OnlyLiveGamesAreRecorded) {
    TempFolder folder;
    start_live_recording();
    for (int mode : {PLAY_REPLAY, PLAY_FAILED}) {
        record.play_mode = mode;
        record_frames(alternating(20));
        EXPECT_EQ(replay_buffer_pos, 0);
        EXPECT_EQ(replay_run_count, 0);
        EXPECT_EQ(replay_first_frame, 1);
    }
}

TEST(ReplayRecording, AGameIsSeededAndPlayedWhenItsFileCannotBeCreated) {
    TempFolder folder;
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0);
    // A folder in the recording's place, not empty so that it cannot be deleted.
    ASSERT_EQ(mkdir("replay0.tmp", 0777), 0);
    folder.write_file("replay0.tmp/keep", "x");
    folder.write_file("replay0", "the last game");

    uint32_t before = SDL_GetTicks();
    start_live_recording();
    uint32_t after = SDL_GetTicks();
    EXPECT_EQ(record_file, nullptr);
    uint32_t draw = game_random_next();
    bool seeded = false;
    // With no header to read the seed from, every tick in the bracket is tried until one gives the
    // number drawn. Comparing with after + 1 by != keeps the loop correct if the tick count wraps.
    for (uint32_t t = before; t != after + 1 && !seeded; t++) seeded = std::mt19937(t - 0x10000000u)() == draw;
    EXPECT_TRUE(seeded) << "the game generator is seeded from the clock all the same";

    // The 1599 runs that end here need 3198 bytes, more than three blocks, so the buffer has to be
    // reused even though there is no file to write it to. Both ways of ending a recording are then
    // called with record_file null.
    record_frames(alternating(1600));
    finish_recording();
    replay_abandon_recording();
    EXPECT_EQ(record_file, nullptr);
    EXPECT_EQ(folder.read_file("replay0.tmp/keep"), "x");
    EXPECT_EQ(folder.read_file("replay0"), "the last game") << "the slot keeps its game";
    EXPECT_STREQ(replay_finished_path, "") << "nothing to enter in a table";
    EXPECT_LE(replay_buffer_pos, 1000);
    SDL_Quit();
}

// Abandoning keeps the frames, stored or still counting, and the file moves to its final name.
// Unlike a finished game, the header is not patched with the score and lines.
TEST(ReplayRecording, LeavingTheProgramMidGameKeepsEveryFramePlayed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frames;
        size_t file_size;
    };
    // The sizes are 52 plus 1000 for each block. In the third case 499 single runs and a TURN run
    // of 1 + 254 = 255 make exactly 500 pairs, so one block is enough. In the fourth the last
    // THRUST run grows to 10 frames and needs a second block.
    const Case cases[] = {
        {"no flight frame yet", {}, 52},
        {"a run still counting in the first block", concat({alternating(40), repeat(0, 300)}), 1052},
        {"a buffer exactly full and nothing counting", concat({alternating(500), repeat(TURN, 254)}), 1052},
        {"a full buffer and a run counting", concat({alternating(501), repeat(THRUST, 9)}), 2052},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        start_live_recording();
        record_frames(c.frames);
        record.score = 4242;
        record.lines_climbed = 42;
        replay_abandon_recording();
        EXPECT_EQ(record_file, nullptr);

        std::string file = folder.read_file("replay0");
        ASSERT_EQ(file.size(), c.file_size);
        EXPECT_EQ(le32_at(file, 8), 0u) << "an unfinished game keeps score 0";
        EXPECT_EQ(le32_at(file, 12), 0u);
        // Equal frames show that the run still counting was stored too. With no frames to play the
        // file is not opened at all, and the sizes above are what that case checks.
        EXPECT_EQ(play_frames("replay0", c.frames.size()), c.frames);
        replay_read_run(1, 0);
    }
}

// A round trip through the recorder and the player, using their own file and no hand-made bytes.
TEST(ReplayPlayback, RecordedGamesPlayBackFrameForFrame) {
    // Runs of 1, 255 and 256, runs that are multiples of 255, and enough short
    // runs that runs cross the first and second block boundaries.
    std::vector<int> runs = {1, 255, 256, 510, 511, 1, 2, 765};
    // A fixed seed gives the same runs each time, so a failing frame number can be reproduced.
    std::mt19937 pick(99);
    for (int i = 0; i < 1300; i++) runs.push_back(1 + (int)(pick() % 4));
    for (int n : {255, 256, 1, 254, 600}) runs.push_back(n);

    const uint8_t bytes[] = {0, THRUST, TURN, INPUT_LEFT, INPUT_LEFT | INPUT_COARSE | INPUT_THRUST, INPUT_BLAST};
    std::vector<uint8_t> frames;
    uint8_t last = 0xFF;
    for (int n : runs) {
        uint8_t b;
        // Redraws until the byte differs from the previous run's. Equal neighbours would merge and
        // the chosen lengths, such as 255 and 256, would no longer be the ones recorded.
        do b = bytes[pick() % sizeof bytes];
        while (b == last);
        last = b;
        frames.insert(frames.end(), n, b);
    }

    TempFolder folder;
    start_live_recording();
    record_frames(frames);
    finish_recording();
    ASSERT_GT(folder.read_file("replay0").size(), 52u + 2000u) << "the game spans three blocks";

    std::vector<uint8_t> played = play_frames("replay0", frames.size());
    ASSERT_EQ(played.size(), frames.size());
    // Compared frame by frame so that the first mismatch is reported by its number instead of as
    // two long lists.
    for (size_t i = 0; i < frames.size(); i++) ASSERT_EQ(played[i], frames[i]) << "frame " << i;
    EXPECT_EQ(record.play_mode, PLAY_REPLAY);
    replay_read_run(1, 0);
}

// The record ends at the first count of 0 or where the file runs out, whichever comes first. From
// then on playback hands out 0 and stays in PLAY_REPLAY.
TEST(ReplayPlayback, FilesEndWhereTheirRecordedPairsEnd) {
    std::mt19937 noise(5);
    std::string garbage;
    for (int i = 0; i < 12345; i++) garbage += (char)(noise() & 0xFF);
    // Exactly 1000 bytes with no zero tail, so only the end of the file can end this record.
    Pairs full_block(500, {1, THRUST});
    Pairs garbage_pairs;
    for (size_t i = 0; i + 1 < garbage.size(); i += 2) {
        // Only the count decides: a pair such as 5 and 0 is five frames with no input and does not
        // end the record.
        if (garbage[i] == 0) break;  // the first run of no frames ends the record
        garbage_pairs.push_back({(uint8_t)garbage[i], (uint8_t)garbage[i + 1]});
    }
    // Guards the case itself. If the noise held no count of 0, the garbage would run to the end of
    // the file and the test would prove less than it says.
    ASSERT_LT(garbage_pairs.size() * 2 + 2, garbage.size()) << "the noise holds a run of 0";

    struct Case {
        const char* what;
        std::string data;
        std::vector<uint8_t> frames;  // then the end, and 0 for ever
    };
    const Case cases[] = {
        {"the zero tail of the last block", pair_bytes({{2, TURN}, {1, THRUST}}) + std::string(996, '\0'),
         {TURN, TURN, THRUST}},
        {"a run of no frames with a byte, as a game left through the pause menu ends",
         pair_bytes({{255, THRUST}, {0, TURN}, {3, INPUT_LEFT}}), repeat(THRUST, 255)},
        {"a header and no pairs", "", {}},
        {"the end of the file after whole blocks", pair_bytes(full_block), repeat(THRUST, 500)},
        {"a last block cut short mid-pair does not replay the block before it",
         pair_bytes(full_block) + pair_bytes({{2, TURN}}) + std::string(1, (char)3),
         concat({repeat(THRUST, 500), repeat(TURN, 2)})},
        {"garbage after a good header", garbage, expand(garbage_pairs)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write_file("replay4", header_bytes(MODE_CLASSIC, SKILL_EASY) + c.data);
        std::vector<uint8_t> played = play_frames("replay4", c.frames.size());
        ASSERT_EQ(played, c.frames);
        // The end is noticed only when a frame asks for a pair beyond the last one, so it is not
        // flagged yet after the last recorded frame.
        EXPECT_EQ(replay_record_ended, 0) << "every recorded frame is still to be played";
        for (int i = 0; i < 300; i++) ASSERT_EQ(replay_play_frame(), 0) << "after the end, frame " << i;
        EXPECT_EQ(replay_record_ended, 1);
        EXPECT_EQ(record.play_mode, PLAY_REPLAY);
        replay_read_run(1, 0);
        EXPECT_EQ(replay_record_ended, 0) << "closing the playback clears the end";
    }
}

// start_replay takes the settings and the seed from the header and then closes the file. The
// flight frames open it again later, so the path in replay_path has to stay in place.
TEST(ReplayPlayback, StartReplayLoadsTheHeaderAndEndsTheFrame) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    game.folder.write_file("HiScore/clh01",
                      header_bytes(MODE_ADRENALINE, SKILL_HARD, 0xCAFEF00D) + pair_bytes({{3, THRUST}, {1, TURN}}));
    record_set_defaults();
    record.play_mode = PLAY_LIVE;
    // Mode and skill differ from the header's, so a setting that was not loaded is seen.
    record.mode = MODE_CLASSIC;
    record.skill = SKILL_EASY;
    snprintf(replay_path, sizeof replay_path, "HiScore/clh01");

    ASSERT_TRUE(replay_file_playable(replay_path));
    uint64_t draws_before = game_random_draws;
    ASSERT_EQ(start_replay(), 1);
    // The game start that follows draws its landscape from the header's seed.
    std::mt19937 reference(0xCAFEF00D);
    // start_replay may itself draw numbers after seeding. The reference skips as many, so both
    // generators stand at the same point when their next numbers are compared.
    reference.discard(game_random_draws - draws_before);
    EXPECT_EQ(record.play_mode, PLAY_REPLAY);
    // The player's own skill is put aside in saved_skill before the header's replaces it in the
    // record.
    EXPECT_EQ(saved_skill, SKILL_EASY);
    EXPECT_EQ(record.mode, MODE_ADRENALINE);
    EXPECT_EQ(record.skill, SKILL_HARD);
    EXPECT_EQ(record.particle_gravity_x, -5);
    EXPECT_EQ(record.particle_gravity_y, 4000);
    EXPECT_EQ(record.ship_gravity_x, 7);
    EXPECT_EQ(record.ship_gravity_y, 5000);
    EXPECT_EQ(record.tuning_spare, 99);
    EXPECT_EQ(game_random_next(), reference());
    EXPECT_EQ(game_state, STATE_PLAYING);
    EXPECT_EQ(playback_file, nullptr) << "the file is opened again by the first flight frame";
    EXPECT_EQ(input_latch, 1);
    EXPECT_EQ(replay_started_this_frame, 1);

    // The first flight frames read the header again, without reseeding, and play from the first pair.
    uint64_t draws = game_random_draws;
    std::vector<uint8_t> played;
    for (int i = 0; i < 6; i++) played.push_back(replay_play_frame());
    // Three THRUST frames and one TURN use up both pairs. The last two frames come after the end
    // and are 0.
    EXPECT_EQ(played, std::vector<uint8_t>({THRUST, THRUST, THRUST, TURN, 0, 0}));
    EXPECT_EQ(game_random_draws, draws);
    replay_read_run(1, 0);
}

// The file has to be checked in full before anything is changed, since a refused replay must leave
// the player's settings as they were.
TEST(ReplayPlayback, UnplayableFilesAreNotStartedAndTouchNothing) {
    std::string good = header_bytes(MODE_ARCADE, SKILL_HARD);
    struct Case {
        const char* what;
        std::string bytes;  // empty name: no file; "/": a folder
        int exists;
    };
    // The bad values sit just outside the accepted ranges: mode 4 is one past MODE_ADRENALINE,
    // which is 3, and skill 2 is one past SKILL_HARD, which is 1. The short file lacks only the
    // header's last byte.
    const Case cases[] = {
        {"no file", "", 0},
        {"a folder", "/", 1},
        {"an empty file", std::string(), 1},
        {"a file one byte short of its header", good.substr(0, 51), 1},
        {"mode 0", header_bytes(0, SKILL_EASY), 1},
        {"mode 4", header_bytes(4, SKILL_EASY), 1},
        {"skill -1", header_bytes(MODE_CLASSIC, -1), 1},
        {"skill 2", header_bytes(MODE_CLASSIC, 2), 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.bytes == "/") {
            ASSERT_EQ(mkdir("replay2", 0777), 0);
        } else if (c.exists) {
            folder.write_file("replay2", c.bytes);
        }
        record_set_defaults();
        record.play_mode = PLAY_LIVE;
        record.mode = MODE_CLASSIC;
        record.skill = SKILL_EASY;
        // A copy of the whole record, compared byte for byte below, so a change to any field is
        // caught and not only to those named here.
        GameRecord before = record;
        // A value no skill has, so even a write of a valid skill would be noticed. The two flags
        // start at 0 because a successful start sets them to 1.
        saved_skill = 77;
        input_latch = 0;
        replay_started_this_frame = 0;
        snprintf(replay_path, sizeof replay_path, "replay2");

        // file_exists is true for a folder and for damaged files too, so it cannot replace
        // replay_file_playable as the test before a start.
        EXPECT_EQ(file_exists("replay2"), c.exists);
        EXPECT_EQ(replay_file_playable("replay2"), 0);
        EXPECT_EQ(start_replay(), 0);
        EXPECT_EQ(memcmp(&record, &before, sizeof record), 0) << "the record is untouched";
        EXPECT_EQ(saved_skill, 77);
        EXPECT_EQ(input_latch, 0);
        EXPECT_EQ(replay_started_this_frame, 0);
        EXPECT_EQ(playback_file, nullptr);

        // Reached by a flight frame (the file changed after the start): it runs
        // on the live controls, unrecorded, with the record's settings kept.
        record.play_mode = PLAY_REPLAY;
        // With no run left the next frame must read the file, which is where the failure is met.
        // PLAY_FAILED then marks the game as neither a replay nor a live game to record.
        replay_run_count = 0;
        EXPECT_EQ(replay_play_frame(), 0);
        EXPECT_EQ(record.play_mode, PLAY_FAILED);
        EXPECT_EQ(record.mode, MODE_CLASSIC);
        EXPECT_EQ(record.skill, SKILL_EASY);
        EXPECT_EQ(record.particle_gravity_y, before.particle_gravity_y);
        EXPECT_EQ(playback_file, nullptr);
    }
}
