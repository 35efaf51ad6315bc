// Whether the game's font can be read, asked by the launchers before the game
// starts, so that a missing or damaged font is said where the player looks.
#pragma once
#include <string>

// "" when the file at path is a font whose printable letters FreeType can
// render at the game's size; otherwise why not, in a few words.
std::string font_problem(const std::string& path);
