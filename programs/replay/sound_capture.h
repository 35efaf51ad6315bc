// The game's own SDL_mixer run on demand instead of by the sound device.
//
// This program defines SDL_OpenAudio and SDL_CloseAudio itself and exports
// them, so libSDL_mixer's calls reach these first. While a capture is armed
// the device the mixer opens is SDL's real one with a callback that plays
// silence, and the mixer's own callback is kept here for the caller to run
// for exactly as many samples as it wants, when it wants. Disarmed, both
// calls go straight to SDL's.
#pragma once
#include <SDL/SDL.h>

#include <cstdint>

// From the next SDL_OpenAudio on: armed, or back to SDL's own device.
void sound_capture_arm(bool armed);

// The format of the mixer's device, when it was opened while armed and is
// still open; false otherwise.
bool sound_capture_format(SDL_AudioSpec& audio);

// Runs the mixer for bytes of sound into out (whole samples of the captured
// format), as the device would have asked for them.
void sound_capture_mix(uint8_t* out, int bytes);
