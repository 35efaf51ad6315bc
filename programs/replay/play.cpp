// skerrow-replay play: watching a replay in a window (to come).
#include "tool.h"

int run_play(const PlayOptions&) { return EXIT_BAD_INPUT; }
