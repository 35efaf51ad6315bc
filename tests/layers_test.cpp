// The layer check: the real tree passes, and small trees show that it names an
// upward include and an unlisted folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/game_fixture.h"

namespace {

// Built from the source folder the build passes in, so the test finds the script whatever the
// current folder is.
const std::string CHECK = std::string(SKERROW_SOURCE_DIR) + "/tests/layers/check_layers.sh";

struct Result {
    // The script's exit code, or -1 when it couldn't be started or didn't end normally.
    int status;
    std::string output;
};

// Sends error output into the same pipe, so the messages are caught whichever stream they use.
// Lines longer than the buffer arrive in pieces and are joined again by the appending loop.
Result run_check(const std::string& src) {
    Result r{-1, ""};
    FILE* p = popen(("bash '" + CHECK + "' '" + src + "' 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) r.output += buffer;
    int raw = pclose(p);
    // pclose() returns a wait status, not the exit code, so it has to be unpacked first.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

}  // namespace

TEST(Layers, TheSourceTreeIncludesOnlyDownward) {
    Result r = run_check(std::string(SKERROW_SOURCE_DIR) + "/src");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Layers, UpwardIncludesAndUnlistedFoldersAreNamed) {
    struct Case {
        const char* what;
        const char* layers;
        const char* file;
        const char* text;
        int status;
        const char* expected;
    };
    const Case cases[] = {
        {"downward and sideways includes pass", "low\nhigh\n", "high/a.cpp",
         "#include \"low/b.h\"\n#include \"high/a.h\"\n#include <SDL/SDL.h>\n", 0, "every include goes down"},
        {"an upward include fails with its file and line", "low\nhigh\n", "low/b.cpp",
         "// b\n#include \"low/b.h\"\n  #  include \"high/a.h\"\n", 1,
         "src/low/b.cpp:3: includes \"high/a.h\": high is above low"},
        {"a folder missing from the list fails", "low\n", "high/a.cpp", "#include \"low/b.h\"\n", 1,
         "folder src/high is not listed"},
    };
    // Every case gets a new folder, so a file from an earlier case can't change the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        // The list runs from the lowest layer to the highest, after a comment line that the script
        // has to skip.
        folder.write_file("src/LAYERS", std::string("# test\n") + c.layers);
        folder.write_file("src/low/b.h", "#pragma once\n");
        folder.write_file((std::string("src/") + c.file).c_str(), c.text);
        Result r = run_check(folder.path() + "/src");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    }
}
