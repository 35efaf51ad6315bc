// Genuine games for board tests that need many entries: the board keeps a
// game once whatever its file looks like, so a new name no longer makes a new
// entry. Each of these is a stored replay played from another seed, its
// header holding the figures that game really scores.
#pragma once
#include <cstdint>
#include <string>

// The n-th such game (n from 0), none of them a stored replay, each a
// different game; played headless once and remembered, so not while the
// calling test has a game of its own in play.
std::string distinct_game(int n);

// A genuine Classic game of the day's course (see random/daily.h) at skill,
// the n-th of that day: the stored Classic controls for a while, the longer
// the greater n, then a turn and full thrust until the ship is lost. Empty if
// the verifier finds no game over in it.
std::string daily_game(int64_t day, int32_t skill, int n);
