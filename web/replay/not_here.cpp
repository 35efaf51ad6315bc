// The replay tool's commands that need a window, a PNG and GIF writer or the
// network are the desktop tool's: under node they say so and change nothing.
#include "tool.h"

namespace {
int desktop_only(const char* command) {
    fprintf(stderr, "skerrow-replay: %s is in the desktop skerrow-replay only\n", command);
    return EXIT_BAD_INPUT;
}
}  // namespace

int run_play(const PlayOptions&) { return desktop_only("play"); }
int run_export(const ExportOptions&) { return desktop_only("export"); }
int run_upload(const UploadOptions&) { return desktop_only("upload"); }
int run_ghosts(const GhostsOptions&) { return desktop_only("ghosts"); }
int run_key(const KeyOptions&) { return desktop_only("key"); }
