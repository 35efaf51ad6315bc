// Reading exported pictures back as a viewer would, and measuring how far
// their colours are from the game's own screen.
#pragma once
#include <SDL/SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quantize.h"

struct DecodedGif {
    int width = 0, height = 0;
    int loops = -1;  // the NETSCAPE2.0 loop count (0: forever); -1 when there is none
    std::vector<int> delays;
    std::string error;
};

// Reads the whole file with DGifSlurp and composes its frames on a canvas
// (transparency and every disposal method), calling each_frame with the
// frame's number and the canvas (width * height colours) as it is shown.
bool decode_gif(const std::string& path, DecodedGif& gif,
                const std::function<void(int, const std::vector<Rgb>&)>& each_frame = {});

// An 8-bit RGB PNG read with libpng.
bool read_png(const std::string& path, int& width, int& height, std::vector<Rgb>& pixels);

// The screen scaled up by whole pixels, in SDL_GetRGB's colours.
std::vector<Rgb> screen_colours(SDL_Surface* screen, int scale = 1);

// Differences between pictures, summed over as many as are added.
struct ColourError {
    double abs_sum[3] = {0, 0, 0};
    double square_sum = 0;
    uint64_t samples = 0;  // pixels
    uint64_t exact = 0;
    int largest = 0;
    void add(const std::vector<Rgb>& got, const std::vector<Rgb>& want);
    double mean_abs() const;  // per channel, 0..255
    double mean_abs(int channel) const;
    double psnr() const;  // dB over the three channels; infinity when exact
};
