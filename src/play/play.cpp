// PLACEHOLDER until the play module lands.
#include "play/play.h"
#include "play/ship.h"
// Holds two timers and the input bits, and gives the functions here empty bodies: calling them
// changes no state and draws nothing, and approx_distance reports 0 for any two arguments.
int32_t countdown_ticker = 0;
uint8_t input_bits = 0;
int32_t game_over_timer = GAME_OVER_FRAMES;
void start_classic() {}
void start_arcade() {}
void start_adrenaline() {}
void start_current_mode() {}
void reset_ship() {}
void update_flight() {}
int32_t approx_distance(int32_t, int32_t) { return 0; }
void ship_lost() {}
void respawn_ship() {}
void end_ship_loss() {}
void update_game_over() {}
void draw_game_over() {}
void draw_hud() {}
void draw_replay_overlay() {}
void blend_blit(SDL_Surface*, int16_t, int16_t, SDL_Surface*, int, int, uint16_t, SDL_Rect, int, int) {}
