// The shared surfaces and the picture loader every picture goes through.
#include "core/video.h"

#include "core/files.h"
#include "core/record.h"

SDL_Surface* screen = nullptr;
int32_t screen_width = 320;
int32_t screen_height = 240;
TTF_Font* game_font = nullptr;
SDL_Surface* play_surface = nullptr;
SDL_Surface* terrain_surface = nullptr;
SDL_Surface* panel_surface = nullptr;
SDL_Surface* bottom_bar_image = nullptr;

namespace {

bool processor_has_avx2() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

bool draw_with_avx2 = processor_has_avx2();

SDL_Surface* create_screen_like_surface(int width, int height, Uint32 flags) {
    const SDL_PixelFormat* f = screen->format;
    return SDL_CreateRGBSurface(flags, width, height, f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Amask);
}

namespace {

// SDL's BMP reader accepts any bit depth a header claims, and one above 32
// crashes it when the picture is converted: only the depths it decodes go on.
bool bmp_depth_readable(SDL_RWops* rw) {
    uint8_t head[30];
    const int got = SDL_RWread(rw, head, 1, sizeof head);
    SDL_RWseek(rw, 0, RW_SEEK_SET);
    if (got < 18) return false;
    // The old OS/2 header holds 16-bit sizes, so its depth comes earlier.
    const bool os2 = get_le32(head + 14) == 12;
    if (got < (os2 ? 26 : 30)) return false;
    switch (get_le16(head + (os2 ? 24 : 28))) {
    case 1: case 4: case 8: case 15: case 16: case 24: case 32: return true;
    default: return false;
    }
}

}  // namespace

SDL_RWops* open_media_stream(const char* path) {
    FILE* f = open_media_file(path);
    if (!f) return nullptr;
    SDL_RWops* rw = SDL_RWFromFP(f, 1);
    if (!rw) fclose(f);
    return rw;
}

SDL_Surface* load_display_bmp(const char* path) {
    // Without a video mode (a headless game) there is no display format, and
    // SDL would crash converting to it: no picture is read at all.
    if (!SDL_GetVideoSurface()) return nullptr;
    SDL_RWops* rw = open_media_stream(path);
    if (!rw) return nullptr;
    if (!bmp_depth_readable(rw)) {
        SDL_RWclose(rw);
        return nullptr;
    }
    SDL_Surface* loaded = SDL_LoadBMP_RW(rw, 1);
    if (!loaded) return nullptr;
    SDL_Surface* converted = SDL_DisplayFormat(loaded);
    SDL_FreeSurface(loaded);
    return converted;
}
