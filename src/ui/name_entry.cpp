// PLACEHOLDER until name entry lands.
#include "ui/menus.h"
int32_t key_cursor = 0;
int32_t name_length = 0;
SDL_Surface* key_back_image = nullptr;
SDL_Surface* key_ok_image = nullptr;
void load_key_images() {}
void draw_keyboard() {}
void update_name_entry(const FrameInput&) {}
