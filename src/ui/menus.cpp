// PLACEHOLDER until the menu module lands.
#include "ui/menus.h"
int32_t replay_slot = 0;
int32_t idle_frames = IDLE_FRAMES;
int32_t key_cursor = 0;
int32_t name_length = 0;
SDL_Surface* key_back_image = nullptr;
SDL_Surface* key_ok_image = nullptr;
int32_t replay_started_this_frame = 0;
void draw_menu_page() {}
void update_main_menu(const FrameInput&) {}
void update_start_menu(const FrameInput&) {}
void update_options(const FrameInput&) {}
void update_credits(const FrameInput&) {}
void update_how_to_play(const FrameInput&) {}
void update_high_scores(const FrameInput&) {}
void update_pause_menu() {}
void draw_pause_menu() {}
void load_key_images() {}
void draw_keyboard() {}
void update_name_entry(const FrameInput&) {}
void menu_move_effect() {}
void menu_pause_effect() {}
