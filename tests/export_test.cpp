// skerrow-replay export: the real tool run on a stored replay, its GIF read
// back with giflib and composed as a viewer does, its PNG read with libpng,
// both held against the game's own screen from a replay session.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "session.h"
#include "support/game_fixture.h"
#include "support/gif_reading.h"

namespace fs = std::filesystem;

namespace {

const std::string REPLAY = std::string(SKERROW_SOURCE_DIR) + "/tests/fixtures/replays/classic-easy.replay";
const std::string TOOL = std::string(SKERROW_BIN_DIR) + "/skerrow-replay";

struct ToolRun {
    int status = -1;
    std::string errors;  // standard error
};

std::string command_line(const std::string& args, const std::string& folder) {
    return TOOL + " export " + args + " --game-folder '" + folder + "'";
}

ToolRun run_tool(const std::string& args, const std::string& folder) {
    ToolRun run;
    FILE* p = popen((command_line(args, folder) + " 2>&1 >/dev/null").c_str(), "r");
    if (!p) return run;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) run.errors.append(buf, n);
    const int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::set<std::string> folder_entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override { folder.link_media(); }
    std::string out(const char* name) const { return folder.path() + "/" + name; }
    // The frame in which the stored game is over, as a replay session finds it.
    int64_t game_end() {
        if (end_ < 0) {
            ReplaySession session;
            std::string reason;
            EXPECT_TRUE(session.open(REPLAY, folder.path(), false, reason)) << reason;
            end_ = session.end();
        }
        return end_;
    }
    TempFolder folder;

private:
    int64_t end_ = -1;
};

}  // namespace

// Frame count, delays, loop and picture size read back with giflib.
TEST_F(ExportTest, GifFramesAndDelaysFollowTheOptions) {
    const int64_t frames = game_end() + 1;  // the game-over frame included
    ASSERT_GT(frames, 2000);
    struct Case {
        const char* args;
        int scale;
        int64_t count;
        int fps;
    } cases[] = {
        {"", 1, frames, 40},
        {"--fps 20 --scale 2", 2, (frames + 1) / 2, 20},
        {"--from 10 --to 20 --scale 3", 3, 400, 40},
        {"--from 50.5 --fps 20 --scale 4", 4, (frames - 2020 + 1) / 2, 20},
        {"--from 40 --to 99", 1, frames - 1600, 40},  // --to past the end stops at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string gif = out("game.gif");
        const ToolRun run = run_tool("'" + REPLAY + "' -o '" + gif + "' " + c.args, folder.path());
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "") << "progress shows on a terminal only";
        DecodedGif d;
        ASSERT_TRUE(decode_gif(gif, d)) << d.error;
        EXPECT_EQ(d.width, 320 * c.scale);
        EXPECT_EQ(d.height, 240 * c.scale);
        EXPECT_EQ(d.loops, 0);
        ASSERT_EQ((int64_t)d.delays.size(), c.count);
        int total = 0;
        for (size_t i = 0; i < d.delays.size(); i++) {
            const int want = c.fps == 20 ? 5 : i % 2 ? 3 : 2;
            ASSERT_EQ(d.delays[i], want) << "frame " << i;
            total += d.delays[i];
        }
        // The clock stays within a hundredth of game time.
        EXPECT_LE(std::abs(total * 10 - (int)(c.count * 1000 / c.fps)), 10);
        for (const std::string& left : folder_entries(folder.path()))
            EXPECT_NE(left.rfind("game.gif.", 0), 0u) << "a temporary is left: " << left;
        fs::remove(gif);
    }
}

// Every decoded frame against the game's screen of that frame: a rectangle in
// the wrong place, a see-through pixel that should have been drawn or a
// disposal that wipes the canvas leaves pixels far off the game's colours.
TEST_F(ExportTest, DecodedGifShowsTheGameWithinTheQuantisationError) {
    struct Case {
        const char* args;
        double from;
        int scale, every;
    } cases[] = {
        {"--from 10 --to 12 --scale 2", 10, 2, 1},
        {"--from 51.5 --fps 20", 51.5, 1, 2},  // through the game-over frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string gif = out("part.gif");
        const ToolRun run = run_tool("'" + REPLAY + "' -o '" + gif + "' " + c.args, folder.path());
        ASSERT_EQ(run.status, 0) << run.errors;

        ReplaySession session;
        std::string reason;
        ASSERT_TRUE(session.open(REPLAY, folder.path(), false, reason)) << reason;
        session.seek(std::llround(c.from * 40));
        ColourError all;
        int64_t frame = 0;
        DecodedGif d;
        ASSERT_TRUE(decode_gif(gif, d, [&](int i, const std::vector<Rgb>& canvas) {
            for (int k = 0; i > 0 && k < c.every; k++) session.step();
            ColourError e;
            e.add(canvas, screen_colours(session.screen(), c.scale));
            all.add(canvas, screen_colours(session.screen(), c.scale));
            EXPECT_LT(e.mean_abs(), 1.0) << "frame " << i;
            EXPECT_LE(e.largest, 64) << "frame " << i;
            frame = session.frame();
        })) << d.error;
        EXPECT_GT(d.delays.size(), 20u);
        EXPECT_GT(all.psnr(), 40.0);
        if (c.every == 2) {
            EXPECT_GE(frame, session.end() - 1);
        }
    }
}

// The one frame as a PNG holds the game's exact colours at every scale.
TEST_F(ExportTest, PngAtATimeIsTheGameScreenExactly) {
    const int64_t end = game_end();
    struct Case {
        double at;
        int scale;
    } cases[] = {{0, 1}, {12.3, 2}, {end / 40.0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::string png = out("frame.png");
        char args[64];
        snprintf(args, sizeof args, " --at %.3f --scale %d", c.at, c.scale);
        const ToolRun run = run_tool("'" + REPLAY + "' -o '" + png + "'" + args, folder.path());
        ASSERT_EQ(run.status, 0) << run.errors;
        int w = 0, h = 0;
        std::vector<Rgb> pixels;
        ASSERT_TRUE(read_png(png, w, h, pixels));
        ASSERT_EQ(w, 320 * c.scale);
        ASSERT_EQ(h, 240 * c.scale);
        ReplaySession session;
        std::string reason;
        ASSERT_TRUE(session.open(REPLAY, folder.path(), false, reason)) << reason;
        // Played frame by frame, not by the seek the tool uses.
        while (session.frame() < std::llround(c.at * 40)) ASSERT_TRUE(session.step());
        ColourError e;
        e.add(pixels, screen_colours(session.screen(), c.scale));
        EXPECT_EQ(e.exact, e.samples);
        fs::remove(png);
    }
}

// Every refusal: exit 2, one line naming the file, and the output folder as it was.
TEST_F(ExportTest, BadInputsExitTwoAndLeaveNothing) {
    folder.write_file("notes.replay", "not a replay at all\n");
    fs::create_directory(out("taken.gif"));
    folder.write_file("plain", "a file, not a folder");
    const std::string game = "'" + REPLAY + "' ";
    struct Case {
        std::string args, named;
    } cases[] = {
        {"'" + out("missing.replay") + "' -o '" + out("a.gif") + "'", out("missing.replay")},
        {"'" + folder.path() + "' -o '" + out("a.gif") + "'", folder.path()},
        {"'" + out("notes.replay") + "' -o '" + out("a.gif") + "'", out("notes.replay")},
        {game + "-o '" + out("no/such/folder/a.gif") + "'", out("no/such/folder/a.gif")},
        {game + "-o '" + out("plain/a.gif") + "'", out("plain/a.gif")},
        {game + "-o '" + out("taken.gif") + "'", out("taken.gif")},
        {game + "-o '" + out("a.gif") + "' --from 30 --to 20", REPLAY},
        {game + "-o '" + out("a.gif") + "' --from 20 --to 20", REPLAY},
        {game + "-o '" + out("a.gif") + "' --from 900", REPLAY},
        {game + "-o '" + out("a.png") + "' --at 900", REPLAY},
        {game + "-o '" + out("a.gif") + "' --at 3", out("a.gif")},
        {game + "-o '" + out("a.png") + "'", out("a.png")},
    };
    const std::set<std::string> before = folder_entries(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = run_tool(c.args, folder.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors.rfind("skerrow-replay: " + c.named + ": ", 0), 0u) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(folder_entries(folder.path()), before);
    }
}

// Stopped halfway, the export takes its unfinished file with it.
TEST_F(ExportTest, InterruptedExportLeavesNoFile) {
    const std::string gif = out("stopped.gif");
    const std::set<std::string> before = folder_entries(folder.path());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(TOOL.c_str(), TOOL.c_str(), "export", REPLAY.c_str(), "-o", gif.c_str(), "--scale", "4",
              "--game-folder", folder.path().c_str(), (char*)nullptr);
        _exit(127);
    }
    // Wait for the unfinished file, under a name of its own beside the output, to hold some frames.
    bool started = false;
    for (int i = 0; i < 2000 && !started; i++) {
        for (const std::string& name : folder_entries(folder.path())) {
            std::error_code ec;
            if (name.rfind("stopped.gif.", 0) == 0 && fs::file_size(folder.path() + "/" + name, ec) > 100000 && !ec)
                started = true;
        }
        if (!started) usleep(5000);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(folder_entries(folder.path()), before);
}

// On a terminal the progress is one line written over; it is wiped at the end.
TEST_F(ExportTest, ProgressOnATerminalIsOneLineWrittenOver) {
    int terminal = -1;
    const std::string gif = out("shown.gif");
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(TOOL.c_str(), TOOL.c_str(), "export", REPLAY.c_str(), "-o", gif.c_str(), "--from", "20", "--to", "40",
              "--game-folder", folder.path().c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string shown;
    char buf[1024];
    for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;) shown.append(buf, (size_t)n);
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("\r\033[Kexporting classic-easy.replay: 0:10 of 0:20 (50%)"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    const std::string wipe = "\r\033[K";
    ASSERT_GE(shown.size(), wipe.size());
    EXPECT_EQ(shown.substr(shown.size() - wipe.size()), wipe);
    EXPECT_TRUE(fs::exists(gif));
}
