// The two-second line on the screen.
#include "core/notice.h"

#include <SDL/SDL.h>

#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "core/platform.h"
#include "core/text.h"
#include "core/video.h"

void show_notice(const char* line) {
    if (!screen) return;
    // On a band of black: readable on any picture, and a second notice covers the first.
    int w = 0, h = 0;
    measure_text(line, &w, &h);
    SDL_Rect band = {0, 0, (Uint16)screen_width, (Uint16)h};
    SDL_FillRect(screen, &band, SDL_MapRGB(screen->format, 0, 0, 0));
    draw_text(screen, line, 0, 0, 255, 255, 255);
#ifdef __EMSCRIPTEN__
    platform_hold_frames(screen, NOTICE_MS);
#else
    SDL_Flip(screen);
    SDL_Delay(NOTICE_MS);
#endif
}

void report_save_failure(const char* what, int err) {
    char line[160];
    snprintf(line, sizeof line, "Could not save %s: %s", what, failure_reason(err));
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, line);
    fflush(stderr);
    show_notice(line);
}
