// Clock, events, keyboard and joystick reads, with the test seam for controls.
#include "core/platform.h"

#include <unistd.h>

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

bool platform_button_held(int button) {
    if (button < 0 || button >= MAX_PAD_BUTTONS) return false;
    if (test_controls) return test_controls->buttons[button];
    if (!joystick || button >= SDL_JoystickNumButtons(joystick)) return false;
    return SDL_JoystickGetButton(joystick, button) != 0;
}

void platform_set_test_controls(const HeldControls* held) { test_controls = held; }
