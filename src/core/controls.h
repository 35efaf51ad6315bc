// The controls of one frame (keyboard and joystick 0 together) and the input
// latches that turn a held control into one action.
#pragma once
#include <cstdint>

struct FrameInput {
    int confirm;
    int up;
    int down;
    int left;
    int right;
    int pause_pressed;
    int slow_turn;  // sampled by the game update only
    int blast;      // sampled by the game update only
};

const int PAD_BUTTON_VOLUME_UP = 16;
const int PAD_BUTTON_VOLUME_DOWN = 17;
const int PAD_BUTTON_PAUSE = 9;

// The controls sampled at the start of this frame's update.
extern FrameInput frame_input;
extern int32_t input_latch;
extern int32_t pause_latch;
extern int32_t music_skip_latch;

// Sample the held controls; with full clear, slow_turn and blast are left 0
// (the pause menu does not read them).
FrameInput sample_controls(bool full);
