// Clock, events, keyboard and joystick reads, with the test seam for controls.
#include "core/platform.h"

#include <unistd.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include <vector>
#endif

SDL_Joystick* joystick = nullptr;

namespace {
const HeldControls* test_controls = nullptr;
}

uint32_t platform_ticks() { return SDL_GetTicks(); }

void platform_wait_until(uint32_t due) {
    // SDL_Delay can oversleep by a millisecond or so: sleep until 2 ms before the
    // frame is due, then wait out the rest in short naps instead of spinning.
    for (;;) {
        int32_t remaining = (int32_t)(due - SDL_GetTicks());
        if (remaining <= 0) return;
        if (remaining > 2)
            SDL_Delay((Uint32)(remaining - 2));
        else
            usleep(200);
    }
}

int platform_poll_event(SDL_Event* event) { return SDL_PollEvent(event); }

bool platform_key_held(int sym) {
    if (sym < 0 || sym >= SDLK_LAST) return false;
    if (test_controls) return test_controls->keys[sym];
    Uint8* keys = SDL_GetKeyState(nullptr);
    return keys && keys[sym];
}

#ifdef __EMSCRIPTEN__
namespace {
// Bit n: the page's game pad holds button n.
uint32_t web_pad_buttons = 0;
}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void skerrow_pad_buttons(uint32_t held) { web_pad_buttons = held; }

namespace {
bool page_loop = false;
double held_until = 0;
}  // namespace

void platform_start_page_loop() { page_loop = true; }

void platform_hold_frames(SDL_Surface* shown, uint32_t ms) {
    if (!page_loop) return;
    platform_show_screen(shown);
    held_until = emscripten_get_now() + ms;
}

double platform_frames_held_until() { return held_until; }

namespace {
std::vector<uint32_t> colours;
std::vector<uint32_t> rgba;
}  // namespace

void platform_prepare_screen(SDL_Surface* surface) {
    // The replay tool's PNGs colour a pixel by SDL_GetRGB: so does the page.
    if (colours.empty()) {
        colours.resize(65536);
        for (uint32_t v = 0; v < 65536; v++) {
            Uint8 r, g, b;
            SDL_GetRGB(v, surface->format, &r, &g, &b);
            colours[v] = 0xFF000000u | (uint32_t)b << 16 | (uint32_t)g << 8 | r;
        }
    }
    rgba.resize((size_t)surface->w * surface->h);
}

void platform_show_screen(SDL_Surface* surface) {
    platform_prepare_screen(surface);
    for (int y = 0; y < surface->h; y++) {
        const uint16_t* row = (const uint16_t*)((const uint8_t*)surface->pixels + (size_t)y * surface->pitch);
        uint32_t* out = &rgba[(size_t)y * surface->w];
        for (int x = 0; x < surface->w; x++) out[x] = colours[row[x]];
    }
    EM_ASM({ Module.skerrowShow($0, $1, $2); }, rgba.data(), surface->w, surface->h);
}
#endif

bool platform_button_held(int button) {
    if (button < 0 || button >= MAX_PAD_BUTTONS) return false;
    if (test_controls) return test_controls->buttons[button];
#ifdef __EMSCRIPTEN__
    return (web_pad_buttons >> button) & 1u;
#endif
    if (!joystick || button >= SDL_JoystickNumButtons(joystick)) return false;
    return SDL_JoystickGetButton(joystick, button) != 0;
}

void platform_set_test_controls(const HeldControls* held) { test_controls = held; }
const HeldControls* platform_test_controls() { return test_controls; }
