// The one thin place between the game and SDL's clock, event queue, keyboard and
// joystick, so tests and tools can run frames headless with controls they choose.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>

const int MAX_PAD_BUTTONS = 32;

// Game pad 0, opened at start-up when one is connected.
extern SDL_Joystick* joystick;

// Held keys and game pad buttons of one frame, as a test sets them.
struct HeldControls {
    bool keys[SDLK_LAST];
    bool buttons[MAX_PAD_BUTTONS];
};

uint32_t platform_ticks();
// Wait until the tick count reaches due (signed 32-bit comparison, so it
// survives the counter's wrap): sleep for most of the time, poll the rest.
void platform_wait_until(uint32_t due);
// Take one event from the queue; 1 when one was taken.
int platform_poll_event(SDL_Event* event);

bool platform_key_held(int sym);
bool platform_button_held(int button);

// Tests only: replace the keyboard and game pad by these held controls
// (nullptr returns to the real devices). The pointer must stay valid.
void platform_set_test_controls(const HeldControls* held);
// The controls set in their place, or nullptr for the real devices.
const HeldControls* platform_test_controls();
// No key and no button: what a replay or a headless game reads.
inline const HeldControls NOTHING_HELD = {};

#ifdef __EMSCRIPTEN__
// The browser: the page draws the screen (320x240, 16-bit) as RGBA pixels
// coloured as SDL_GetRGB gives them, and hands over its game pad's buttons.
void platform_show_screen(SDL_Surface* surface);
// What the first showing would set up, done ahead of it.
void platform_prepare_screen(SDL_Surface* surface);
// A page stalled inside a task is frozen and draws nothing, so the game's own
// loop in the page holds its frames for a while instead of waiting in a task.
// Before that loop starts (the replay page's session never starts it) no
// frame is held and nothing is shown.
void platform_start_page_loop();
void platform_hold_frames(SDL_Surface* shown, uint32_t ms);
// The page's clock (ms) until which the game's frames are held.
double platform_frames_held_until();
#endif
