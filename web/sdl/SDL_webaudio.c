/* An SDL 1.2 audio driver for the browser: no thread of its own; the page
 * pulls each buffer through skerrow_audio_pull, which runs the application's
 * callback as SDL's audio thread would, and posts it to its AudioWorklet. The
 * page keeps a fixed lead over what the worklet has played, so the mixer runs
 * at the pace the sound card takes samples, that little ahead of it. */
#include "SDL_config.h"

#include <emscripten.h>

#include "SDL_audio.h"
#include "../SDL_audio_c.h"
#include "../SDL_sysaudio.h"

/* The application's callback, kept at open for the page's pulls. */
struct SDL_PrivateAudioData {
    void (*fill)(void *userdata, Uint8 *stream, int len);
    void *userdata;
};

static SDL_AudioDevice *open_device = NULL;

static int WEBAUD_Available(void) {
    return EM_ASM_INT({ return (typeof Module !== 'undefined' && Module.skerrowAudio) ? 1 : 0; });
}

static int WEBAUD_OpenAudio(SDL_AudioDevice *this, SDL_AudioSpec *wanted) {
    wanted->format = AUDIO_S16SYS;
    SDL_CalculateAudioSpec(wanted);
    this->hidden->fill = wanted->callback;
    this->hidden->userdata = wanted->userdata;
    if (!EM_ASM_INT({ return Module.skerrowAudio.open($0, $1, $2); }, wanted->freq, wanted->channels,
                    wanted->samples)) {
        SDL_SetError("The browser has no Web Audio");
        return -1;
    }
    open_device = this;
    /* 1, not 0: SDL starts no audio thread. */
    return 1;
}

static void WEBAUD_CloseAudio(SDL_AudioDevice *this) {
    (void)this;
    open_device = NULL;
    EM_ASM({ Module.skerrowAudio.close(); });
}

static void WEBAUD_WaitAudio(SDL_AudioDevice *this) { (void)this; }
static void WEBAUD_PlayAudio(SDL_AudioDevice *this) { (void)this; }
static Uint8 *WEBAUD_GetAudioBuf(SDL_AudioDevice *this) { (void)this; return NULL; }

/* Fills len bytes of interleaved signed 16-bit samples; 0 when nothing is open. */
EMSCRIPTEN_KEEPALIVE int skerrow_audio_pull(Uint8 *stream, int len) {
    SDL_AudioDevice *audio = open_device;
    if (!audio || !audio->enabled) return 0;
    /* Signed 16-bit silence is 0. */
    SDL_memset(stream, 0, len);
    if (!audio->paused) audio->hidden->fill(audio->hidden->userdata, stream, len);
    return len;
}

static void WEBAUD_DeleteDevice(SDL_AudioDevice *device) {
    SDL_free(device->hidden);
    SDL_free(device);
}

static SDL_AudioDevice *WEBAUD_CreateDevice(int devindex) {
    (void)devindex;
    SDL_AudioDevice *this = (SDL_AudioDevice *)SDL_malloc(sizeof(SDL_AudioDevice));
    if (!this) {
        SDL_OutOfMemory();
        return NULL;
    }
    SDL_memset(this, 0, sizeof *this);
    this->hidden = (struct SDL_PrivateAudioData *)SDL_malloc(sizeof *this->hidden);
    if (!this->hidden) {
        SDL_free(this);
        SDL_OutOfMemory();
        return NULL;
    }
    this->OpenAudio = WEBAUD_OpenAudio;
    this->WaitAudio = WEBAUD_WaitAudio;
    this->PlayAudio = WEBAUD_PlayAudio;
    this->GetAudioBuf = WEBAUD_GetAudioBuf;
    this->CloseAudio = WEBAUD_CloseAudio;
    this->free = WEBAUD_DeleteDevice;
    return this;
}

AudioBootStrap WEBAUD_bootstrap = {"webaudio", "Web Audio pulled by the page", WEBAUD_Available, WEBAUD_CreateDevice};
