// Real screens of the game over each level style, for the contrast test and
// the contact sheet: one style offered at a time, stored replays played back.
#pragma once
#include <SDL/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "support/game_fixture.h"

// The level styles the media generator ships, by file name without ".lev".
extern const char* const SHIPPED_STYLES[8];
const int SHIPPED_STYLE_COUNT = 8;

// The stored replays of tests/fixtures/replays: three games, three seeds.
extern const char* const STORED_REPLAYS[3];
std::string stored_replay_path(const char* file);

// Gives the folder its own bscript folder holding only this style's file;
// call before linking the rest of the media in. rescan_styles makes a running
// game list the folder again.
void offer_only_style(TempFolder& folder, const std::string& style);
void rescan_styles();

// Starts the replay at path as a menu would and runs frames with no control
// held until its game is over (or max_frames ran), calling after_frame once
// after every frame. Returns the frames run, -1 when the replay would not start.
int play_replay_to_game_over(TestControls& controls, const char* path, int max_frames,
                             const std::function<void()>& after_frame);

// The screens the picture tools take from the first stored replay over one
// style, with the level style's random choices fixed so pictures compare run
// to run: frame flight_frame of the replayed flight (none when negative) and
// the game-over screen; either is empty when not reached. Leaves the game-over
// screen for the menus afterwards, as a player would.
struct StyleScreens {
    std::vector<uint8_t> flight, game_over;
};
StyleScreens stored_game_screens(TempFolder& folder, TestControls& controls, const char* style, int flight_frame);

// The screen as 8-bit red, green, blue per pixel, as a 16-bit display shows it.
std::vector<uint8_t> screen_rgb(SDL_Surface* surface);
