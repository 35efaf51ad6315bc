// skerrow-replay play: a replay in a window at any speed, with seeking.
#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>

#include <cmath>
#include <cstdio>

#include "app/startup.h"
#include "core/platform.h"
#include "core/text.h"
#include "core/video.h"
#include "session.h"
#include "install/game_folder.h"
#include "tool.h"

namespace {

const double SPEEDS[] = {0.25, 0.5, 1, 2, 4, 8, 16};
const int SPEED_COUNT = sizeof SPEEDS / sizeof SPEEDS[0];
const int SEEK_FRAMES = 10 * FRAMES_PER_SECOND;
const uint32_t TICK_MS = 25;
// How often the file is looked at for a new game: twice a second.
const uint64_t FOLLOW_TICKS = 20;

std::string speed_text(double speed) {
    if (speed == 0.25) return "1/4x";
    if (speed == 0.5) return "1/2x";
    char text[16];
    snprintf(text, sizeof text, "%gx", speed);
    return text;
}

// The overlay's own small type, so that the time fits beside the game's caption.
const int OVERLAY_FONT_SIZE = 9;

// The tool's own overlay: a thin timeline along the bottom edge and the time
// on a small plate at the top right; the rest is the game's screen.
void draw_overlay(SDL_Surface* s, TTF_Font* font, const ReplaySession& session, double speed, bool paused) {
    const Uint32 played = SDL_MapRGB(s->format, 255, 255, 255);
    const Uint32 rest = SDL_MapRGB(s->format, 40, 40, 40);
    const int64_t end = session.end() > 0 ? session.end() : 1;
    const Sint16 x = (Sint16)(s->w * session.frame() / end);
    SDL_Rect done = {0, (Sint16)(s->h - 2), (Uint16)x, 2};
    SDL_Rect left = {x, (Sint16)(s->h - 2), (Uint16)(s->w - x), 2};
    SDL_FillRect(s, &left, rest);
    SDL_FillRect(s, &done, played);

    const std::string text = clock_text(session.frame()) + "/" + clock_text(session.end()) + " " +
                             (paused ? std::string("||") : speed_text(speed));
    if (!font) return;
    const SDL_Color white = {255, 255, 255, 0};
    SDL_Surface* rendered = TTF_RenderText_Blended(font, text.c_str(), white);
    if (!rendered) return;
    SDL_Rect plate = {(Sint16)(s->w - rendered->w - 4), 0, (Uint16)(rendered->w + 4), (Uint16)rendered->h};
    SDL_FillRect(s, &plate, SDL_MapRGB(s->format, 0, 0, 0));
    SDL_Rect at = {(Sint16)(s->w - rendered->w - 2), 0, 0, 0};
    SDL_BlitSurface(rendered, nullptr, s, &at);
    SDL_FreeSurface(rendered);
}

}  // namespace

int run_play(const PlayOptions& o) {
    const std::string folder = o.game_folder.empty() ? player_game_folder() : o.game_folder;
    ReplaySession session;
    std::string reason;
    if (!session.open(o.file, folder, true, reason)) {
        complain(o.file, reason);
        return EXIT_BAD_INPUT;
    }
    if (!add_vs_ghosts(session, o.vs)) return EXIT_BAD_INPUT;
    SDL_WM_SetCaption(("Skerrow replay: " + o.file).c_str(), nullptr);
    int speed = 2;
    for (int i = 0; i < SPEED_COUNT; i++)
        if (SPEEDS[i] == o.speed) speed = i;
    session.seek((int64_t)std::llround(o.from * FRAMES_PER_SECOND));

    SDL_Surface* picture = create_screen_like_surface(320, 240, SDL_SWSURFACE);
    if (!picture) {
        complain(o.file, "out of memory");
        return EXIT_BAD_INPUT;
    }
    uint64_t shown = 0;
    TTF_Font* overlay_font = TTF_OpenFont(FONT_PATH, OVERLAY_FONT_SIZE);
    bool paused = false, quit = false;
    double owed = 0;  // game frames due, at the chosen speed
    uint32_t due = SDL_GetTicks();
    uint64_t ticks = 0;
    while (!quit) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) quit = true;
            if (e.type != SDL_KEYDOWN) continue;
            switch (e.key.keysym.sym) {
            case SDLK_ESCAPE: quit = true; break;
            case SDLK_SPACE: paused = !paused; break;
            case SDLK_RIGHT: session.seek(session.frame() + SEEK_FRAMES); break;
            case SDLK_LEFT: session.seek(session.frame() - SEEK_FRAMES); break;
            case SDLK_UP: speed = speed < SPEED_COUNT - 1 ? speed + 1 : speed; break;
            case SDLK_DOWN: speed = speed > 0 ? speed - 1 : speed; break;
            case SDLK_PERIOD:
                if (paused) session.step();
                break;
            default: break;
            }
        }
        // The game may put a new game in the slot being watched: it is shown instead.
        if (++ticks % FOLLOW_TICKS == 0) session.follow_file();
        if (!paused && !session.at_end()) {
            owed += SPEEDS[speed];
            const int64_t n = (int64_t)owed;
            owed -= (double)n;
            // Every frame is played; only the last of them is drawn.
            if (n > 0) session.seek(session.frame() + n);
        }
        // The overlay goes on a copy of the game's picture, never into it.
        if (session.picture() != shown) {
            SDL_BlitSurface(session.screen(), nullptr, picture, nullptr);
            shown = session.picture();
        } else {
            SDL_BlitSurface(picture, nullptr, session.screen(), nullptr);
        }
        draw_overlay(session.screen(), overlay_font, session, SPEEDS[speed], paused);
        SDL_Flip(session.screen());
        due += TICK_MS;
        platform_wait_until(due);
        if ((int32_t)(SDL_GetTicks() - due) > 250) due = SDL_GetTicks();  // never race to catch up
    }
    if (overlay_font) TTF_CloseFont(overlay_font);
    SDL_FreeSurface(picture);
    session.close();
    return EXIT_OK;
}
