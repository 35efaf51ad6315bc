// Colour reduction for the GIF export: a few hundred or thousand colours of a
// frame brought down to a palette of at most 256.
#pragma once
#include <cstdint>
#include <vector>

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// One colour of a picture and how many of its pixels have it.
struct ColourCount {
    Rgb rgb;
    uint32_t count;
};

struct Quantized {
    std::vector<Rgb> palette;
    std::vector<uint8_t> index;  // per input colour, its palette entry
};

// Median cut weighted by pixel count, then refine_passes rounds of k-means on
// the distinct colours, each colour finally given its nearest entry. Colours
// that fit (max_colours or fewer) are kept exactly. max_colours is 1..256.
Quantized quantize(const std::vector<ColourCount>& colours, int max_colours, int refine_passes = 4);
