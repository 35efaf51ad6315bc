// The delivered program: start-up messages and the exits when it cannot run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/game_fixture.h"

namespace {
// Runs the windowed program in the current folder with extra environment; returns its exit status.
int run_program(const std::string& env, std::string* output) {
    std::string cmd = env + " SDL_AUDIODRIVER=dummy " + SKERROW_BIN_DIR + "/skerrow-windowed 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    output->clear();
    while (size_t n = fread(buf, 1, sizeof buf, p)) output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(Program, NoVideoModeEndsWithItsMessageAndAnError) {
    TempFolder folder;
    folder.link_media();
    std::string out;
    int status = run_program("SDL_VIDEODRIVER=no-such-driver", &out);
    EXPECT_NE(status, 0);
    EXPECT_EQ(out, "Startup.\nSDL_SetVideoMode screen not initialised.\n");
}

TEST(Program, MissingFontEndsWithAMessageNamingIt) {
    TempFolder folder;
    std::string out;
    int status = run_program("SDL_VIDEODRIVER=dummy", &out);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("font/Digirtu_.ttf"), std::string::npos) << out;
}
