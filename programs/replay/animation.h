// Frames of 16-bit screen pixels turned into an animated GIF: each frame
// stored as the rectangle that changed since the frame before, its unchanged
// pixels left see-through, and its own palette when the global one does not
// hold its colours.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gif_writer.h"
#include "quantize.h"

struct AnimationOptions {
    int scale = 1;          // each pixel drawn as scale x scale
    int refine_passes = 4;  // k-means rounds after the median cut
};

// What the encoder did, for the benchmark and the tests.
struct AnimationCounts {
    int64_t frames = 0;
    int64_t unchanged = 0;  // stored as one see-through pixel
    int64_t global = 0;     // drawn with the global palette
    int64_t exact = 0;      // a local palette of their exact colours
    int64_t reduced = 0;    // more than 255 colours, quantised
};

class GifAnimation {
public:
    // colour_of: the 8-bit RGB of each of the 65536 pixel values.
    bool open(const std::string& path, int width, int height, const std::vector<Rgb>& colour_of,
              const AnimationOptions& options, std::string& reason);
    // One frame of width * height pixels, shown for delay hundredths of a second.
    bool add(const uint16_t* pixels, int delay, std::string& reason);
    bool close(std::string& reason);
    const AnimationCounts& counts() const { return counts_; }

private:
    bool write(int x0, int y0, int w, int h, const std::vector<Rgb>* colours, int transparent, int delay,
               std::string& reason);

    GifWriter writer_;
    int width_ = 0, height_ = 0;
    AnimationOptions options_;
    std::vector<Rgb> colour_of_;
    bool started_ = false;
    std::vector<uint16_t> shown_;  // the pixel value each canvas pixel last received
    std::vector<Rgb> global_;
    std::vector<int16_t> global_index_;  // per pixel value, its global entry or -1
    // Per pixel value, for the frame being built: its count and palette entry,
    // valid where stamp_ holds the frame's number (no clearing between frames).
    std::vector<uint32_t> stamp_, count_;
    std::vector<uint8_t> entry_;
    uint32_t stamp_now_ = 0;
    std::vector<uint16_t> values_;
    std::vector<uint8_t> indices_, scaled_;
    AnimationCounts counts_;
};
