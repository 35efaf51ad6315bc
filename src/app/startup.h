// Start-up, the 25 ms main loop and shutdown.
#pragma once
#include <SDL/SDL.h>
#include <cstdint>

#include "core/video.h"

const Uint32 VIDEO_FLAGS_FULLSCREEN = SDL_HWSURFACE | SDL_DOUBLEBUF | SDL_FULLSCREEN;
const Uint32 VIDEO_FLAGS_WINDOWED = SDL_HWSURFACE | SDL_DOUBLEBUF;
extern const char* const FONT_PATH;

extern int32_t frame_ms;
extern uint32_t last_frame_tick;

// Runs every start-up step; returns 0 when the game can run, or a non-zero exit
// code when the video mode or the font could not be had (already reported).
int startup(Uint32 video_flags);
// The exit code of a game whose settings could not be saved at its end.
const int EXIT_SETTINGS_NOT_SAVED = 4;
// The exit code of a copy started on a game folder another copy is playing in.
const int EXIT_FOLDER_IN_USE = 5;

void main_loop();
// Returns 0, or EXIT_SETTINGS_NOT_SAVED (already said on the screen and stderr).
int shutdown();
// The program's arguments: none, or "--daily YYYY-MM-DD" to race an earlier
// day's course. 0, or the exit status after saying what is wrong.
int game_arguments(int argc, char** argv);
// The whole program: start-up, loop, shutdown.
int game_main(Uint32 video_flags);

// The window, sound and media of the game folder for watching replays: no
// intro, no game started, nothing of the folder written, the controls held
// by nobody. Returns 0 or the exit code of startup.
int viewer_startup(Uint32 video_flags);
void viewer_shutdown();
