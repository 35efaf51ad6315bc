// PLACEHOLDER until the pause menu lands.
#include "ui/menus.h"
void update_pause_menu() {}
void draw_pause_menu() {}
