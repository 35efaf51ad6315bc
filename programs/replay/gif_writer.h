// An animated GIF written through giflib: a global palette, a loop that never
// ends, and images that each cover a rectangle of the canvas.
#pragma once
#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quantize.h"

struct GifImage {
    int left = 0, top = 0, width = 0, height = 0;
    const std::vector<Rgb>* colours = nullptr;  // local palette; null for the global one
    int transparent = -1;                       // index left see-through, or -1
    int delay = 0;                              // hundredths of a second
    const uint8_t* pixels = nullptr;            // width * height indices, row by row
};

class GifWriter {
public:
    ~GifWriter();
    // Nothing is written until begin.
    bool open(const std::string& path, std::string& reason);
    bool begin(int width, int height, const std::vector<Rgb>& global_colours, std::string& reason);
    // Each image stays on the canvas under the next one (no disposal).
    bool add(const GifImage& image, std::string& reason);
    bool close(std::string& reason);

private:
    bool failed(const char* what, std::string& reason);

    GifFileType* gif_ = nullptr;
    std::vector<GifPixelType> line_;
};
