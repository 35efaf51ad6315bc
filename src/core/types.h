// Shared types, enumerations and fixed-point helpers used by every subsystem.
#pragma once
#include <cstdint>

typedef int32_t Fixed16;  // 16.16 signed fixed point

inline Fixed16 to_fixed(float f) { return (Fixed16)(f * 65536.0f); }
inline float from_fixed(Fixed16 v) { return (float)v / 65536.0f; }
// Whole-pixel part of a position: the upper 16 bits, signed.
inline int32_t fixed_int(Fixed16 v) { return v >> 16; }

// Sums of values a settings file or replay header can choose wrap in 32 bits
// instead of overflowing.
inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

enum GameState {
    STATE_INTRO = 1,
    STATE_PLAYING = 2,
    STATE_GAME_OVER = 3,
    STATE_SHIP_LOST = 6,
    STATE_GAME_START = 8,
    STATE_MAIN_MENU = 9,
    STATE_START_MENU = 10,
    STATE_OPTIONS = 11,
    STATE_CONTROLS = 12,  // the keys and pad buttons, from the main menu's "Controls"
    STATE_CREDITS = 13,
    STATE_HOW_TO_PLAY = 14,
    STATE_NAME_ENTRY = 15,
    STATE_HIGH_SCORES = 16,
};

enum GameMode { MODE_CLASSIC = 1, MODE_ARCADE = 2, MODE_ADRENALINE = 3 };
enum Skill { SKILL_EASY = 0, SKILL_HARD = 1 };
enum PlayMode { PLAY_FAILED = 0, PLAY_LIVE = 1, PLAY_REPLAY = 2 };
