// What the pages need from outside the board's store: the address the board
// is reached at, for link previews, and the game's icon.
#pragma once
#include <string>

#include "board.h"

// "https://scores.example.org" (no slash at the end); empty: unknown, and
// previews name their pictures by path only.
void set_public_url(const std::string& url);
// Whether this board makes videos: watch pages offer one only then.
void set_videos_made(bool made);
const std::string& public_url();
// The game's 32-pixel icon, from an installed tree or the build folder
// beside the program at self. Pages name it only when it was found.
void load_favicon(const std::string& self);
Reply favicon();
