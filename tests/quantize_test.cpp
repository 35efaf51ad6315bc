// Colour reduction for the GIF export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quantize.h"

namespace {

// 8-bit channels from a 565 value, by repeating the high bits as SDL does.
Rgb rgb565(uint16_t v) {
    const int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return Rgb{(uint8_t)(r << 3 | r >> 2), (uint8_t)(g << 2 | g >> 4), (uint8_t)(b << 3 | b >> 2)};
}

}  // namespace

// A sky gradient of many more colours than a GIF palette holds: at most 255
// entries, every colour on its nearest one, and bands no wider than the
// gradient's own steps.
TEST(Quantize, SmoothGradientKeepsItsStepsSmall) {
    std::vector<ColourCount> colours;
    for (int i = 0; i < 1200; i++) {
        const uint16_t v = (uint16_t)(((8 + i / 64) << 11) | ((i % 64) << 5) | (31 - i / 100));
        colours.push_back(ColourCount{rgb565(v), (uint32_t)(1 + i % 7)});
    }
    const Quantized q = quantize(colours, 255);
    ASSERT_LE(q.palette.size(), 255u);
    ASSERT_EQ(q.index.size(), colours.size());
    double error = 0, weight = 0;
    int largest = 0;
    for (size_t i = 0; i < colours.size(); i++) {
        const Rgb got = q.palette[q.index[i]], want = colours[i].rgb;
        const int d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
        auto dist = [&](const Rgb& p) {
            return (p.r - want.r) * (p.r - want.r) + (p.g - want.g) * (p.g - want.g) + (p.b - want.b) * (p.b - want.b);
        };
        for (const Rgb& p : q.palette) ASSERT_LE(dist(got), dist(p)) << "colour " << i << " not on its nearest entry";
        error += d * (double)colours[i].count;
        weight += colours[i].count;
        largest = std::max(largest, d);
    }
    EXPECT_LT(error / weight, 4.5);
    EXPECT_LE(largest, 12);  // under two 6-bit steps of green
}
