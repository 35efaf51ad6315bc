// Entry point of both programs; they differ only in the video mode flags.
#include "app/startup.h"

int main(int argc, char** argv) {
    const int bad = game_arguments(argc, argv);
    if (bad) return bad;
#ifdef SKERROW_WINDOWED
    return game_main(VIDEO_FLAGS_WINDOWED);
#else
    return game_main(VIDEO_FLAGS_FULLSCREEN);
#endif
}
