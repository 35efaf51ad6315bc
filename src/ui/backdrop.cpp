// PLACEHOLDER until the backdrop effects land.
#include "ui/menus.h"
void menu_move_effect() {}
void menu_pause_effect() {}
