// Keyboard and game pad mapping of the logical controls.
#include "core/controls.h"

#include <SDL/SDL.h>

#include "core/platform.h"

// Turns raw key and pad states into a FrameInput: each Binding joins one key with up to three pad
// buttons, and either source counts as held. The latches are only stored here.
FrameInput frame_input = {};
int32_t input_latch = 0;
int32_t pause_latch = 0;
int32_t music_skip_latch = 0;

namespace {

struct Binding {
    int key;
    int buttons[3];
    // Must match the buttons listed: unused slots are 0, which is a real button (UP's), so a count
    // of 2 for DOWN would make it answer to UP's button too.
    int button_count;
};

int held(const Binding& b) {
    if (platform_key_held(b.key)) return 1;
    for (int i = 0; i < b.button_count; i++)
        if (platform_button_held(b.buttons[i])) return 1;
    return 0;
}

const Binding CONFIRM = {SDLK_x, {15, 13, 10}, 3};
const Binding UP = {SDLK_UP, {0}, 1};
const Binding DOWN = {SDLK_DOWN, {4}, 1};
const Binding LEFT = {SDLK_LEFT, {2, 1, 3}, 3};
const Binding RIGHT = {SDLK_RIGHT, {6, 7, 5}, 3};
const Binding PAUSE = {SDLK_SPACE, {9}, 1};
const Binding SLOW_TURN = {SDLK_z, {11, 12}, 2};
const Binding BLAST = {SDLK_c, {14}, 1};

}  // namespace

FrameInput sample_controls(bool full) {
    FrameInput in{};
    in.confirm = held(CONFIRM);
    in.up = held(UP);
    in.down = held(DOWN);
    in.left = held(LEFT);
    in.right = held(RIGHT);
    in.pause_pressed = held(PAUSE);
    if (full) {
        in.slow_turn = held(SLOW_TURN);
        in.blast = held(BLAST);
    }
    return in;
}
