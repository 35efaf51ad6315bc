#include "sound_capture.h"

#include <dlfcn.h>

#include <cstring>

namespace {

using OpenAudio = int (*)(SDL_AudioSpec*, SDL_AudioSpec*);
using CloseAudio = void (*)();

OpenAudio sdl_open_audio() {
    static const OpenAudio real = (OpenAudio)dlsym(RTLD_NEXT, "SDL_OpenAudio");
    return real;
}

CloseAudio sdl_close_audio() {
    static const CloseAudio real = (CloseAudio)dlsym(RTLD_NEXT, "SDL_CloseAudio");
    return real;
}

bool armed_now = false;

struct Captured {
    bool open = false;
    SDL_AudioSpec audio{};  // as the mixer asked and was given, its callback included
} captured;

void play_silence(void* silence, Uint8* stream, int len) { memset(stream, *(const Uint8*)silence, (size_t)len); }

Uint8 device_silence = 0;

}  // namespace

void sound_capture_arm(bool armed) { armed_now = armed; }

bool sound_capture_format(SDL_AudioSpec& audio) {
    // SDL_Quit closes the device without a word to the mixer or to us.
    if (!captured.open || SDL_GetAudioStatus() == SDL_AUDIO_STOPPED) return false;
    audio = captured.audio;
    return true;
}

void sound_capture_mix(uint8_t* out, int bytes) {
    // SDL 1.2 hands its callback a buffer of silence to mix into.
    memset(out, captured.audio.silence, (size_t)bytes);
    if (captured.open && captured.audio.callback) captured.audio.callback(captured.audio.userdata, out, bytes);
}

extern "C" {

// SDL_mixer opens its device here. Armed, SDL's device is opened in exactly
// the format asked for (SDL converts if the hardware differs), so that
// SDL_MixAudio mixes the mixer's channels in that format, but plays only
// silence: the mixer's callback is run by sound_capture_mix alone.
int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained) {
    OpenAudio real = sdl_open_audio();
    if (!real) {
        SDL_SetError("SDL_OpenAudio is not to be found");
        return -1;
    }
    if (!armed_now || !desired) return real(desired, obtained);
    SDL_AudioSpec silent = *desired;
    device_silence = desired->format == AUDIO_U8 || desired->format == AUDIO_U16LSB || desired->format == AUDIO_U16MSB
                         ? 0x80
                         : 0x00;
    silent.callback = play_silence;
    silent.userdata = &device_silence;
    // No obtained format: SDL then plays the desired format whatever the device takes.
    if (real(&silent, nullptr) < 0) return -1;
    captured.audio = *desired;
    captured.audio.silence = device_silence;
    captured.audio.size = (Uint32)desired->samples * desired->channels * ((desired->format & 0xFF) / 8);
    captured.open = true;
    if (obtained) *obtained = captured.audio;
    return 0;
}

void SDL_CloseAudio(void) {
    captured.open = false;
    if (CloseAudio real = sdl_close_audio()) real();
}

}  // extern "C"
