// The ghosts of a daily climb, found before it starts: each replay of its
// course played through headless as the board's verifier plays an upload,
// its ship taken down frame by frame. A replay that does not verify is no ghost.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "race/ghost_files.h"
#include "race/race.h"

// A replay's ghost: false, with why, when the bytes are no replay or their
// game does not score what their header claims. Whatever it plays, the game
// in this process is left as it found it.
bool ghost_of_replay(const std::string& bytes, Ghost& ghost, std::string& why);

// A ghost's label: its player's name, or for a game of no name what it is to the player.
std::string ghost_label(const ReplayHeader& h, GhostRole role);

// Up to three ghosts for a climb of the day's course on the player's skill
// and tuning: the day's leader, the game one place above the player's own
// best of the day, and that best. A game that is two of them flies once.
std::vector<Ghost> choose_day_ghosts(int64_t day, std::vector<std::string>& notes);

// The game's step before a live daily climb starts: the day's ghosts found
// and begun, unless the player turned them off; what was passed over is said
// on stderr.
void prepare_day_ghosts(int64_t day);
