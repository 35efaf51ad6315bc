/* The page's key presses enter SDL as a video driver's would, so the key
 * state, modifiers and key repeat are SDL's own. */
#include "SDL_config.h"

#include <emscripten.h>

#include "SDL_events.h"
#include "../../events/SDL_events_c.h"

EMSCRIPTEN_KEEPALIVE void skerrow_key(int sym, int down, int unicode) {
    if (sym <= 0 || sym >= SDLK_LAST) return;
    SDL_keysym key;
    key.scancode = 0;
    key.sym = (SDLKey)sym;
    key.mod = KMOD_NONE;
    key.unicode = (Uint16)unicode;
    SDL_PrivateKeyboard(down ? SDL_PRESSED : SDL_RELEASED, &key);
}
