// The page that shows a replay: the replay tool's session (the game's own
// drawing, headless) driven by the page, its screen drawn on the canvas. Part
// of the game page's program, started without running the game's main.
#include <emscripten.h>

#include <string>

#include "core/platform.h"
#include "session.h"

namespace {
ReplaySession session;
}  // namespace

extern "C" {

// Opens a replay file of the page's file system with the media in folder;
// 0 when it can be shown, otherwise 1 (the reason is on stderr). Its end is
// then found by skerrow_watch_find_end, a slice at a time.
EMSCRIPTEN_KEEPALIVE int skerrow_watch_open(const char* file, const char* folder) {
    std::string reason;
    if (!session.open(file, folder, false, reason, false)) {
        fprintf(stderr, "skerrow: %s: %s\n", file, reason.c_str());
        return 1;
    }
    return 0;
}

// Plays up to frames more of the pass that finds the end, so the page can
// answer between slices; 1 once found, frame 0 shown.
EMSCRIPTEN_KEEPALIVE int skerrow_watch_find_end(double frames) {
    if (!session.find_end_part((int64_t)frames)) return 0;
    platform_show_screen(session.screen());
    return 1;
}

// Races the game shown against another replay of its course, a ghost beside
// it; 0 when it flies, otherwise 1 (the reason is on stderr).
EMSCRIPTEN_KEEPALIVE int skerrow_watch_ghost(const char* file) {
    std::string reason;
    if (!session.add_ghost(file, reason)) {
        fprintf(stderr, "skerrow: %s: %s\n", file, reason.c_str());
        return 1;
    }
    platform_show_screen(session.screen());
    return 0;
}

EMSCRIPTEN_KEEPALIVE double skerrow_watch_end() { return (double)session.end(); }
EMSCRIPTEN_KEEPALIVE double skerrow_watch_frame() { return (double)session.frame(); }

// One frame further, shown; 0 at the end.
EMSCRIPTEN_KEEPALIVE int skerrow_watch_step() {
    const bool moved = session.step();
    if (moved) platform_show_screen(session.screen());
    return moved ? 1 : 0;
}

// To frame n (clamped to the game), shown.
EMSCRIPTEN_KEEPALIVE void skerrow_watch_seek(double n) {
    session.seek((int64_t)n);
    platform_show_screen(session.screen());
}
}
