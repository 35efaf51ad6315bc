// skerrow-replay export to a video: the real tool run on a stored replay, its
// MP4 and WebM read back with Debian's ffprobe and ffmpeg (test tools only)
// and held against the game itself: its frame count, the tool's own PNG of
// the same moment, the frames in which the game plays its sounds, and the
// whole game's export.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "core/record.h"
#include "core/state.h"
#include "session.h"
#include "support/game_fixture.h"
#include "support/gif_reading.h"
#include "support/player_files.h"
#include "support/program_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string REPLAY = std::string(SKERROW_SOURCE_DIR) + "/tests/fixtures/replays/classic-easy.replay";
const std::string TOOL = std::string(SKERROW_BIN_DIR) + "/skerrow-replay";
// The game's mixer: 22050 samples a second, 40 frames.
const int RATE = 22050;
const int FPS = 40;

const std::string FFPROBE = on_path("ffprobe");
const std::string FFMPEG = on_path("ffmpeg");

// Where frame f's sound starts, in samples of the game's mixer from frame 0.
int64_t sample_at(int64_t frame) { return frame * RATE / FPS; }

ProgramResult export_video(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> all = {TOOL, "export", REPLAY, "--game-folder", folder};
    all.insert(all.end(), args.begin(), args.end());
    return run_and_wait(all, {}, 240);
}

json probe(const std::string& video) {
    const ProgramResult r = run_and_wait(
        {FFPROBE, "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", video});
    EXPECT_EQ(r.code, 0) << r.err;
    return json::parse(r.out, nullptr, false);
}

double number(const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? std::stod(j[key].get<std::string>()) : NAN;
}

const json* stream_of(const json& probed, const char* type) {
    for (const json& s : probed["streams"])
        if (s["codec_type"] == type) return &s;
    return nullptr;
}

// The sound as 16-bit stereo, left and right interleaved, at its own rate.
std::vector<int16_t> decoded_sound(const std::string& video) {
    const ProgramResult r =
        run_and_wait({FFMPEG, "-v", "error", "-i", video, "-map", "0:a", "-f", "s16le", "-ac", "2", "-"}, {}, 120);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<int16_t> samples(r.out.size() / 2);
    memcpy(samples.data(), r.out.data(), samples.size() * 2);
    return samples;
}

// The frames numbered (from 0, in order) decoded to 8-bit RGB.
std::vector<std::vector<Rgb>> decoded_frames(const std::string& video, const std::vector<int>& numbers, int width,
                                             int height) {
    std::string select = "select='";
    for (size_t i = 0; i < numbers.size(); i++) select += (i ? "+eq(n\\," : "eq(n\\,") + std::to_string(numbers[i]) + ")";
    select += "'";
    // swscale's exact path: its fast one is a level or two off in green.
    const ProgramResult r = run_and_wait({FFMPEG, "-v", "error", "-i", video, "-vf", select, "-fps_mode", "passthrough",
                                         "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-f", "rawvideo",
                                         "-pix_fmt", "rgb24", "-"},
                                        {}, 120);
    EXPECT_EQ(r.code, 0) << r.err;
    const size_t frame_bytes = (size_t)width * height * 3;
    std::vector<std::vector<Rgb>> frames;
    for (size_t at = 0; at + frame_bytes <= r.out.size(); at += frame_bytes) {
        std::vector<Rgb> f((size_t)width * height);
        memcpy(f.data(), r.out.data() + at, frame_bytes);
        frames.push_back(std::move(f));
    }
    return frames;
}

std::set<std::string> folder_entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Loudest sample of both channels over the frames [from, to) of a video's
// sound that starts at frame first.
int peak(const std::vector<int16_t>& s, int64_t first, int64_t from, int64_t to, int rate = RATE) {
    const size_t a = (size_t)(from - first) * rate / FPS * 2, b = std::min(s.size(), (size_t)(to - first) * rate / FPS * 2);
    int loudest = 0;
    for (size_t i = a; i < b; i++) loudest = std::max(loudest, std::abs((int)s[i]));
    return loudest;
}

// The stored game's sounds: the frames in which the game plays each, as a
// replay session steps through it, and each sound's length in frames.
struct GameSounds {
    int64_t end = 0;
    std::vector<std::pair<int64_t, int>> plays;  // frame, sound
    int64_t ship_lost = -1;
    int frames_long[SOUND_COUNT] = {};

    // Whether any sound rings in frame f (with a frame of slack each side).
    bool sounding(int64_t f) const {
        for (const auto& [at, id] : plays)
            if (f >= at - 1 && f <= at + frames_long[id] + 1) return true;
        return false;
    }
};

GameSounds game_sounds(const std::string& folder) {
    GameSounds g;
    for (int id = 0; id < SOUND_COUNT; id++) {
        SDL_AudioSpec wav;
        Uint8* buffer = nullptr;
        Uint32 bytes = 0;
        const std::string path = std::string(SKERROW_MEDIA_DIR) + "/sounds/" + SOUND_FILES[id];
        if (SDL_LoadWAV(path.c_str(), &wav, &buffer, &bytes)) {
            const int frame_bytes = wav.channels * (wav.format & 0xFF) / 8;
            g.frames_long[id] = (int)std::ceil((double)bytes / frame_bytes / wav.freq * FPS);
            SDL_FreeWAV(buffer);
        }
        EXPECT_GT(g.frames_long[id], 0) << path;
    }
    ReplaySession session;
    std::string reason;
    EXPECT_TRUE(session.open(REPLAY, folder, false, reason)) << reason;
    g.end = session.end();
    g.plays.push_back({0, SOUND_BEEP3});
    int32_t stage = record.stage, state = game_state;
    while (session.step_unseen()) {
        const int64_t f = session.frame();
        if (record.stage != stage) g.plays.push_back({f, SOUND_CRYSTAL_GLASS});
        if (game_state == STATE_SHIP_LOST && state != STATE_SHIP_LOST) {
            g.plays.push_back({f, SOUND_EXPL1});
            g.ship_lost = f;
        }
        if (game_state == STATE_GAME_OVER && state != STATE_GAME_OVER) g.plays.push_back({f, SOUND_GAMEOVER});
        stage = record.stage;
        state = game_state;
    }
    return g;
}

class VideoExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.link_media();
        ASSERT_FALSE(FFPROBE.empty() || FFMPEG.empty()) << "the video tests read with ffprobe and ffmpeg: "
                                                            "scripts/setup.sh installs them";
    }
    std::string out(const std::string& name) const { return folder.path() + "/" + name; }
    TempFolder folder;
};

}  // namespace

// Streams, codecs, picture size, frame rate, frame count and duration, as
// ffprobe reads them, against the game's frames. The sound lasts as long as
// the picture: to the sample where the container keeps samples (WebM), to its
// millisecond where it keeps a duration in those (MP4's edit list).
TEST_F(VideoExportTest, StreamsFramesAndDurationAreTheGames) {
    ReplaySession session;
    std::string reason;
    ASSERT_TRUE(session.open(REPLAY, folder.path(), false, reason)) << reason;
    const int64_t end = session.end();
    session.close();
    ASSERT_GT(end, 2000);
    struct Case {
        std::vector<std::string> args;
        const char* name;
        const char *video_codec, *audio_codec;  // no audio codec: no sound
        int scale, sample_rate;
        int64_t from, to;  // frames
    } cases[] = {
        {{"--video", out("whole.mp4"), "--scale", "1"}, "whole.mp4", "h264", "aac", 1, 22050, 0, end + 1},
        {{"--video", out("end.webm"), "--scale", "2", "--from", "50"}, "end.webm", "vp9", "opus", 2, 48000, 2000, end + 1},
        {{"-o", out("quiet.mp4"), "--from", "10", "--to", "13.5", "--mute"}, "quiet.mp4", "h264", nullptr, 3, 0, 400, 540},
        {{"-o", out("part.WEBM"), "--from", "20.5", "--to", "21.1", "--scale", "1"}, "part.WEBM", "vp9", "opus", 1, 48000, 820, 844},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult run = export_video(c.args, folder.path());
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "") << "progress shows on a terminal only";
        EXPECT_EQ(run.out, "");
        const json p = probe(out(c.name));
        ASSERT_FALSE(p.is_discarded());
        const int64_t frames = c.to - c.from;
        const double seconds = (double)frames / FPS;
        ASSERT_EQ(p["streams"].size(), c.audio_codec ? 2u : 1u);

        const json* v = stream_of(p, "video");
        ASSERT_TRUE(v);
        EXPECT_EQ((*v)["codec_name"], c.video_codec);
        EXPECT_EQ((*v)["width"], 320 * c.scale);
        EXPECT_EQ((*v)["height"], 240 * c.scale);
        EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
        EXPECT_EQ((*v)["r_frame_rate"], "40/1");
        EXPECT_EQ(number(*v, "nb_read_frames"), (double)frames);
        EXPECT_EQ(number(*v, "start_time"), 0.0);
        const bool mp4 = std::string(c.video_codec) == "h264";
        if (mp4) {
            EXPECT_NEAR(number(*v, "duration"), seconds, 1e-6);
            EXPECT_NEAR(number(p["format"], "duration"), seconds, 0.001);
        } else {
            // WebM keeps milliseconds; its whole length counts Opus's pre-skip too.
            const std::string tag = (*v)["tags"].value("DURATION", "");
            ASSERT_EQ(tag.size(), 18u) << tag;
            EXPECT_NEAR(std::stod(tag.substr(0, 2)) * 3600 + std::stod(tag.substr(3, 2)) * 60 + std::stod(tag.substr(6)),
                        seconds, 0.001);
            EXPECT_GE(number(p["format"], "duration"), seconds - 0.001);
            EXPECT_LE(number(p["format"], "duration"), seconds + 0.0075);
        }

        if (!c.audio_codec) continue;
        const json* a = stream_of(p, "audio");
        ASSERT_TRUE(a);
        EXPECT_EQ((*a)["codec_name"], c.audio_codec);
        EXPECT_EQ((*a)["channels"], 2);
        EXPECT_EQ(number(*a, "sample_rate"), (double)c.sample_rate);
        const int64_t mixed = sample_at(c.to) - sample_at(c.from);
        if (mp4) {
            EXPECT_EQ(number(*a, "start_time"), 0.0);
            EXPECT_NEAR(number(*a, "duration"), (double)mixed / RATE, 0.001);
        } else {
            // Opus's pre-skip stands before 0, as the WebM header says; the
            // millisecond clock of WebM rounds it.
            EXPECT_LE(number(*a, "start_time"), 0.0);
            EXPECT_GE(number(*a, "start_time"), -0.007);
            const std::vector<int16_t> sound = decoded_sound(out(c.name));
            EXPECT_EQ((int64_t)sound.size() / 2, (mixed * 48000 + RATE / 2) / RATE);
        }
    }
}

// A frame decoded at several moments against the tool's PNG of the same
// moment, at the same scale. Both codecs lose some colour to 4:2:0 and their
// quantisers: measured, 2.3 to 3.8 (0..255 per channel) on average and 33 to
// 38 dB. The tolerance stated: every frame within 4.5 on average and above
// 31 dB, and nearer its own moment's PNG than to one a fifth of a second on.
TEST_F(VideoExportTest, DecodedFramesMatchThePngOfTheSameMoment) {
    const double from = 19.0;
    const std::vector<int> moments = {0, 37, 101, 159};
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int scale;
    } cases[] = {
        {"moments.mp4", {"--scale", "2"}, 2},
        {"moments.webm", {"--scale", "2"}, 2},
        {"default.mp4", {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--video", out(c.name), "--from", "19", "--to", "23"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult run = export_video(args, folder.path());
        ASSERT_EQ(run.code, 0) << run.err;
        const int w = 320 * c.scale, h = 240 * c.scale;
        const std::vector<std::vector<Rgb>> frames = decoded_frames(out(c.name), moments, w, h);
        ASSERT_EQ(frames.size(), moments.size());
        for (size_t i = 0; i < moments.size(); i++) {
            char at[32];
            snprintf(at, sizeof at, "%.3f", from + moments[i] / 40.0);
            SCOPED_TRACE(at);
            const std::string png = out("at.png");
            const ProgramResult shot = run_and_wait({TOOL, "export", REPLAY, "--game-folder", folder.path(), "-o", png,
                                                    "--at", at, "--scale", std::to_string(c.scale)});
            ASSERT_EQ(shot.code, 0) << shot.err;
            int pw = 0, ph = 0;
            std::vector<Rgb> want;
            ASSERT_TRUE(read_png(png, pw, ph, want));
            ASSERT_EQ(pw, w);
            ColourError e;
            e.add(frames[i], want);
            EXPECT_LT(e.mean_abs(), 4.5);
            EXPECT_GT(e.psnr(), 31.0);
            // A later moment's PNG is further off: the frame is this one.
            if (i == 1) {
                char next[32];
                snprintf(next, sizeof next, "%.3f", from + (moments[i] + 8) / 40.0);
                ASSERT_EQ(run_and_wait({TOOL, "export", REPLAY, "--game-folder", folder.path(), "-o", png, "--at", next,
                                       "--scale", std::to_string(c.scale)})
                              .code,
                          0);
                ASSERT_TRUE(read_png(png, pw, ph, want));
                ColourError other;
                other.add(frames[i], want);
                EXPECT_GT(other.mean_abs(), e.mean_abs());
            }
        }
    }
}

// The sound against the frames in which the game plays its sounds: loud from
// the frame a sound is played, beginning within a frame of it, and silent
// where no sound rings, when the folder has no music. The folder's music and
// volumes are the game's: with music there is no silence, and with both
// volumes at 0 there is nothing but silence.
TEST_F(VideoExportTest, SoundIsHeardWhereTheGamePlaysItAndSilentWhereItIsSilent) {
    // The folders: no music (a music folder named that holds none), the
    // media's own music, and volumes of 0.
    TempFolder quiet_folder, music_folder, zero_folder;
    quiet_folder.link_media();
    quiet_folder.write_file("musicdir.cfg", "nomusic\n");
    music_folder.link_media();
    zero_folder.link_media();
    zero_folder.write_file("Skerrow.cfg", settings_bytes(0, 0, 0));

    const GameSounds g = game_sounds(quiet_folder.path());
    ASSERT_GT(g.ship_lost, 0);
    const int64_t from = 1280;  // 32 s: a stage bonus, the explosion and the game over follow
    ASSERT_GE(std::count_if(g.plays.begin(), g.plays.end(), [&](auto& p) { return p.first > from; }), 3);
    std::vector<int64_t> silent;
    for (int64_t f = from; f <= g.end; f++)
        if (!g.sounding(f)) silent.push_back(f);
    ASSERT_GT(silent.size(), 200u);

    struct Case {
        const char* what;
        const TempFolder& game_folder;
        const char* name;
        bool effects, music;
    } cases[] = {
        {"no music", quiet_folder, "quiet.mp4", true, false},
        {"no music, WebM", quiet_folder, "quiet.webm", true, false},
        {"the media's music", music_folder, "music.mp4", true, true},
        {"both volumes 0", zero_folder, "zero.mp4", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult run = run_and_wait({TOOL, "export", REPLAY, "--game-folder", c.game_folder.path(), "--video",
                                               out(c.name), "--scale", "1", "--from", "32"},
                                              {}, 240);
        ASSERT_EQ(run.code, 0) << run.err;
        const int rate = std::string(c.name).find(".webm") != std::string::npos ? 48000 : RATE;
        const std::vector<int16_t> s = decoded_sound(out(c.name));
        ASSERT_GE((int64_t)s.size() / 2, (sample_at(g.end + 1) - sample_at(from)) * rate / RATE);

        for (const auto& [at, id] : g.plays) {
            if (at < from) continue;
            SCOPED_TRACE("sound " + std::to_string(id) + " at frame " + std::to_string(at));
            const int loud = peak(s, from, at, std::min(at + 4, g.end + 1), rate);
            if (c.effects) {
                EXPECT_GT(loud, 500);
                // It begins within a frame of its own: nothing of it a frame before.
                if (!c.music) {
                    EXPECT_LT(peak(s, from, at - 2, at - 1, rate), 50);
                    EXPECT_GT(peak(s, from, at, at + 2, rate), 100);
                }
            } else {
                EXPECT_LT(loud, 50);
            }
        }
        int quietest = 32767, loudest = 0;
        for (int64_t f : silent) {
            const int p = peak(s, from, f, f + 1, rate);
            quietest = std::min(quietest, p);
            loudest = std::max(loudest, p);
        }
        if (c.music) {
            EXPECT_GT(quietest, 100) << "the music plays through";
        } else {
            EXPECT_LT(loudest, 50) << "no sound rings there";
        }
    }
}

// A stretch is the whole export's frames and sound from its start: its
// frames match those of the same number in the whole game better than their
// neighbours do, and its sound lines up with the whole's to the sample,
// including a sound played before the stretch that rings on into it.
TEST_F(VideoExportTest, StretchLinesUpWithTheWholeExport) {
    const ProgramResult whole = export_video({"--video", out("whole.mp4"), "--scale", "1"}, folder.path());
    ASSERT_EQ(whole.code, 0) << whole.err;
    // 33.5 s: the stage bonus of 33.2 s rings through it.
    const int64_t from = 1340, to = 1420;
    const ProgramResult part = export_video({"--video", out("part.mp4"), "--scale", "1", "--from", "33.5", "--to", "35.5"},
                                            folder.path());
    ASSERT_EQ(part.code, 0) << part.err;

    std::vector<int> all, whole_numbers;
    for (int i = 0; i < to - from; i++) all.push_back(i);
    for (int64_t f = from - 1; f <= to; f++) whole_numbers.push_back((int)f);
    const std::vector<std::vector<Rgb>> p = decoded_frames(out("part.mp4"), all, 320, 240);
    const std::vector<std::vector<Rgb>> w = decoded_frames(out("whole.mp4"), whole_numbers, 320, 240);
    ASSERT_EQ(p.size(), all.size());
    ASSERT_EQ(w.size(), whole_numbers.size());
    ColourError same, before, after;
    for (size_t i = 0; i < p.size(); i++) {
        same.add(p[i], w[i + 1]);
        before.add(p[i], w[i]);
        after.add(p[i], w[i + 2]);
    }
    EXPECT_LT(same.mean_abs(), 6.0);
    EXPECT_LT(same.mean_abs(), before.mean_abs());
    EXPECT_LT(same.mean_abs(), after.mean_abs());

    const std::vector<int16_t> ps = decoded_sound(out("part.mp4"));
    const std::vector<int16_t> ws = decoded_sound(out("whole.mp4"));
    const size_t n = (size_t)(sample_at(to) - sample_at(from));
    const size_t base = (size_t)sample_at(from);
    ASSERT_GE(ps.size() / 2, n);
    ASSERT_GE(ws.size() / 2, base + n + 100);
    // Correlation of the left channels at a lag of some samples.
    auto correlation = [&](int lag) {
        double pw = 0, pp = 0, ww = 0;
        for (size_t i = 200; i < n - 200; i++) {
            const double a = ps[2 * i], b = ws[2 * (base + i + lag)];
            pw += a * b, pp += a * a, ww += b * b;
        }
        return pw / std::sqrt(pp * ww + 1e-9);
    };
    const double at_zero = correlation(0);
    EXPECT_GT(at_zero, 0.95);
    for (int lag : {-40, -5, -1, 1, 5, 40}) EXPECT_LT(correlation(lag), at_zero) << "lag " << lag;
    // The stage bonus's chime, begun 0.3 s before the stretch, is in its first tenth of a second.
    EXPECT_GT(peak(ps, from, from, from + 4), 300);
}

// Every refusal: one line naming the file, a non-zero exit and the output
// folder as it was. A replay that does not verify is no video (exit 1, as
// verify says of it); every other refusal is exit 2.
TEST_F(VideoExportTest, BadInputGivesOneLineNonZeroAndNoFile) {
    folder.write_file("notes.replay", "not a replay at all\n");
    std::string bytes = folder.read_file(REPLAY.c_str());
    ASSERT_GT(bytes.size(), 100u);
    std::string claims_more = bytes;
    claims_more[8] = (char)(claims_more[8] + 1);  // the claimed score, one more
    folder.write_file("claims-more.replay", claims_more);
    folder.write_file("cut-short.replay", bytes.substr(0, bytes.size() / 2));
    fs::create_directory(out("taken.mp4"));
    folder.write_file("plain", "a file, not a folder");
    struct Case {
        std::vector<std::string> args;
        std::string named;
        int code;
    } cases[] = {
        {{out("notes.replay"), "--video", out("a.mp4")}, out("notes.replay"), 2},
        {{out("missing.replay"), "--video", out("a.mp4")}, out("missing.replay"), 2},
        {{out("claims-more.replay"), "--video", out("a.mp4")}, out("claims-more.replay"), 1},
        {{out("cut-short.replay"), "--video", out("a.webm")}, out("cut-short.replay"), 1},
        {{REPLAY, "--video", out("no/such/folder/a.mp4")}, out("no/such/folder/a.mp4"), 2},
        {{REPLAY, "--video", out("plain/a.mp4")}, out("plain/a.mp4"), 2},
        {{REPLAY, "--video", out("taken.mp4")}, out("taken.mp4"), 2},
        {{REPLAY, "--video", out("a.avi")}, out("a.avi"), 2},
        {{REPLAY, "--video", out("a.gif")}, out("a.gif"), 2},
        {{REPLAY, "-o", out("a.mkv")}, out("a.mkv"), 2},
        {{REPLAY, "--video", out("a.mp4"), "--at", "3"}, out("a.mp4"), 2},
        {{REPLAY, "--video", out("a.mp4"), "--fps", "20"}, out("a.mp4"), 2},
        {{REPLAY, "-o", out("a.gif"), "--mute"}, out("a.gif"), 2},
        {{REPLAY, "--video", out("a.webm"), "--from", "900"}, REPLAY, 2},
        {{REPLAY, "--video", out("a.webm"), "--from", "30", "--to", "20"}, REPLAY, 2},
    };
    const std::set<std::string> before = folder_entries(folder.path());
    for (const Case& c : cases) {
        std::vector<std::string> args = {TOOL, "export", "--game-folder", folder.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ProgramResult run = run_and_wait(args, {}, 120);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err.rfind("skerrow-replay: " + c.named + ": ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(folder_entries(folder.path()), before);
    }
}

// A disk that fills up under the video, and one that cannot be written:
// one line saying so, and nothing left on it.
TEST_F(VideoExportTest, AFullOrReadOnlyDiskLeavesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Case {
        const char* what;
        bool read_only;
        const char* reason;
    } cases[] = {{"a full disk", false, "No space left on device"}, {"a read-only disk", true, "Read-only file system"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path at = fs::path(folder.path()) / "disk";
        SmallDisk disk(at);
        if (!disk.mounted()) GTEST_SKIP() << "this machine lets root mount no tmpfs: " << disk.why();
        if (c.read_only) {
            ASSERT_TRUE(disk.make_read_only());
        }
        const std::string video = (at / "game.mp4").string();
        const ProgramResult run = export_video({"--video", video, "--from", "10", "--to", "20"}, folder.path());
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err.rfind("skerrow-replay: " + video + ": cannot be written (", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(folder_entries(at.string()).empty());
    }
}

// Stopped halfway, the export takes its unfinished video with it.
TEST_F(VideoExportTest, InterruptedExportLeavesNoFile) {
    const std::string video = out("stopped.mp4");
    const std::set<std::string> before = folder_entries(folder.path());
    Program tool({TOOL, "export", REPLAY, "--video", video, "--game-folder", folder.path()});
    bool started = false;
    eventually(
        [&] {
            for (const std::string& name : folder_entries(folder.path())) {
                std::error_code ec;
                if (name.rfind("stopped.mp4.", 0) == 0 && fs::file_size(out(name), ec) > 100000 && !ec) started = true;
            }
            return started;
        },
        60);
    tool.signal(SIGTERM);
    const int status = tool.wait(30);
    EXPECT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(folder_entries(folder.path()), before);
}

// On a terminal the progress is a bar on one line written over and wiped at
// the end; elsewhere the export says nothing (see the first test).
TEST_F(VideoExportTest, ProgressBarOnATerminalIsOneLineWrittenOver) {
    int terminal = -1;
    const std::string video = out("shown.mp4");
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(TOOL.c_str(), TOOL.c_str(), "export", REPLAY.c_str(), "--video", video.c_str(), "--from", "10", "--to",
              "14", "--scale", "1", "--mute", "--game-folder", folder.path().c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string shown;
    char buf[1024];
    for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;) shown.append(buf, (size_t)n);
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("\r\033[Kexporting classic-easy.replay: playing up to 0:10 (0:05)"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\r\033[Kexporting classic-easy.replay [############............] 0:02 of 0:04 (50%)"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    const std::string wipe = "\r\033[K";
    ASSERT_GE(shown.size(), wipe.size());
    EXPECT_EQ(shown.substr(shown.size() - wipe.size()), wipe);
    EXPECT_TRUE(fs::exists(video));
}
