// skerrow-replay on a machine where the game never ran: with a fresh home and
// no game folder, export still works, because the tool makes the
// player's folder with the media as the launcher would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/game_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string TOOL = std::string(SKERROW_BIN_DIR) + "/skerrow-replay";
const std::string REPLAY = (fs::path(__FILE__).parent_path() / "fixtures" / "replays" / "classic-easy.replay").string();

// The tool's exit status with HOME pointing at `home`, nothing else of the
// player's set; its standard error in `err`.
int run_with_home(const std::string& home, const std::string& args, std::string& err) {
    const std::string err_path = fs::path(home).parent_path().string() + "/tool-err.txt";
    const std::string command = "env -u XDG_DATA_HOME -u SKERROW_MEDIA_DIR HOME='" + home +
                                "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + TOOL + "' " + args + " >/dev/null 2>'" +
                                err_path + "'";
    const int raw = system(command.c_str());
    std::ifstream in(err_path);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string head_of(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(&bytes[0], (std::streamsize)n);
    bytes.resize((size_t)in.gcount());
    return bytes;
}

}  // namespace

TEST(ReplayToolFirstRun, ExportMakesThePlayersFolderWithTheBuildsMedia) {
    struct Case {
        const char* what;
        const char* args;  // OUT stands for the output file
        const char* out;
        const char* magic;
    };
    const Case cases[] = {
        {"export a frame", "export REPLAY -o OUT --at 10", "frame.png", "\x89PNG"},
        {"export an animation", "export REPLAY -o OUT --from 40 --to 42", "clip.gif", "GIF8"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string home = folder.path() + "/home";
        fs::create_directories(home);
        const std::string out = folder.path() + "/" + c.out;
        std::string args = c.args;
        args.replace(args.find("REPLAY"), 6, "'" + REPLAY + "'");
        args.replace(args.find("OUT"), 3, "'" + out + "'");
        std::string err;
        ASSERT_EQ(run_with_home(home, args, err), 0) << c.what << ": " << err;
        EXPECT_EQ(head_of(out, 4), c.magic) << c.what;
        // The folder is the launcher's: media linked in, not copied.
        const fs::path game = fs::path(home) / ".local/share/skerrow";
        EXPECT_TRUE(fs::is_symlink(game / "font" / "Digirtu_.ttf")) << c.what;
        EXPECT_TRUE(fs::exists(game / "Images" / "Title.bmp")) << c.what;
    }
}

// A home where no folder can be made: one line naming the folder, nothing written.
TEST(ReplayToolFirstRun, AFolderThatCannotBeMadeIsNamedInOneLine) {
    TempFolder folder;
    // HOME is a file: no game folder can be made under it.
    const std::string home = folder.path() + "/home";
    std::ofstream(home) << "not a folder";
    const std::string out = folder.path() + "/frame.png";
    std::string err;
    EXPECT_EQ(run_with_home(home, "export '" + REPLAY + "' -o '" + out + "' --at 10", err), 2);
    EXPECT_NE(err.find("no game folder at " + home + "/.local/share/skerrow"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(out));
}
