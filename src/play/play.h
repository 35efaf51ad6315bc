// Starting a game, flight, ship loss, respawn, game over and the heads-up display.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>
#include "core/types.h"
#include "replay/replay.h"

const int COUNTDOWN_START = 99;
const int COUNTDOWN_FRAMES = 60;
const int GAME_OVER_FRAMES = 750;

const uint8_t INPUT_THRUST = 0x01;
const uint8_t INPUT_LEFT = 0x10;
const uint8_t INPUT_RIGHT = 0x20;
const uint8_t INPUT_COARSE = 0x40;
const uint8_t INPUT_BLAST = 0x80;

extern int32_t countdown_ticker;
extern int32_t game_over_timer;

void start_classic();
void start_arcade();
void start_adrenaline();
// A Classic game on the course of the day (UTC), the same for every player.
void start_daily();
void start_current_mode();
// Plays the replay named by replay_path. Returns 0, touching nothing, when the
// file is not playable.
int start_replay();
// Set by the game program: its step before a live daily climb of the day
// starts (finding the day's ghosts). Nothing it does may reach the game.
extern void (*before_daily_climb)(int64_t day);
// 1 when a replay started in this frame's update, which then ends at once.
extern int32_t replay_started_this_frame;
void reset_ship();

void update_flight();
int32_t approx_distance(int32_t a, int32_t b);

void ship_lost();
void respawn_ship();
// The end of the common tail: once the explosion has burnt out, respawn or end the game.
void end_ship_loss();
void update_game_over();
void draw_game_over();

void draw_hud();
void draw_replay_overlay();
void blend_blit(SDL_Surface* src, int16_t dst_x, int16_t dst_y, SDL_Surface* dst, int dst_width, int dst_height,
                uint16_t key, SDL_Rect src_rect, int src_width, int alpha);
