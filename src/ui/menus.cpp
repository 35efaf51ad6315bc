// PLACEHOLDER until the menu screens land.
#include "ui/menus.h"
int32_t replay_slot = 0;
int32_t idle_frames = IDLE_FRAMES;
int32_t replay_started_this_frame = 0;
void draw_menu_page() {}
void update_main_menu(const FrameInput&) {}
void update_start_menu(const FrameInput&) {}
void update_options(const FrameInput&) {}
void update_credits(const FrameInput&) {}
void update_how_to_play(const FrameInput&) {}
void update_high_scores(const FrameInput&) {}
