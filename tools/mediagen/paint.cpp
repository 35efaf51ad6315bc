// Painting helpers for the pictures: randomness, noise, colour blending, shapes and a block font.
#include "mediagen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Randomness and noise ---------------------------------------------------

uint32_t Rng::next()
{
    // The state moves on by a fixed step and the scrambling below touches only the copy z, so a
    // sequence depends on nothing but the seed and the number of draws made so far.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
}

// Keeps 24 bits, as many as a float holds exactly, so the largest result is 16777215/16777216 and
// 1 is never returned.
float Rng::unit() { return float(next() >> 8) / 16777216.0f; }

float Rng::range(float lo, float hi) { return lo + (hi - lo) * unit(); }

// n must be above zero, because it is the divisor of the remainder.
int Rng::below(int n) { return int(next() % uint32_t(n)); }

// Unlike Rng this keeps no state: the same cell and seed give the same value, so noise can be
// sampled in any order and neighbouring cells agree on their shared corners.
static uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = seed * 0x27D4EB2Du ^ x * 0x85EBCA6Bu ^ y * 0xC2B2AE35u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Negative coordinates wrap to large unsigned values, which is well defined, so the noise carries
// on across zero.
float hash01(int x, int y, uint32_t seed) { return float(hash3(uint32_t(x), uint32_t(y), seed) >> 8) / 16777216.0f; }

float value_noise(float x, float y, uint32_t seed)
{
    // Floor rather than a plain cast keeps the fractions in 0..1 left of zero: x = -0.3 lies in
    // cell -1 with tx = 0.7, where a cast would give cell 0 and -0.3.
    float fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    // This fade curve has zero slope and zero curvature at 0 and 1, so neighbouring cells join
    // without visible creases.
    tx = tx * tx * tx * (tx * (tx * 6 - 15) + 10);
    ty = ty * ty * ty * (ty * (ty * 6 - 15) + 10);
    float a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    float c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    // Blends along the upper and lower cell edges by tx, then between those two results by ty.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Sums octaves of value_noise, each weighted by gain times the one before. At least one octave is
// needed, or the final division is 0/0.
float fbm(float x, float y, uint32_t seed, int octaves, float gain)
{
    float sum = 0, amplitude = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * value_noise(x, y, seed + uint32_t(i) * 101u);
        norm += amplitude;
        amplitude *= gain;
        // Rotating each octave hides the grid of the value noise.
        float nx = 1.6f * x - 1.2f * y, ny = 1.2f * x + 1.6f * y;
        // The matrix above also doubles the scale, since the length of (1.6, 1.2) is 2, so each
        // octave is twice as fine. The offsets keep the origin from being a lattice corner in
        // every octave.
        x = nx + 17.3f;
        y = ny + 5.9f;
    }
    // Dividing by the total weight keeps the result in 0..1 for a positive gain; four octaves at
    // gain 0.5 have a total of 1.875.
    return sum / norm;
}

float ridged(float x, float y, uint32_t seed, int octaves)
{
    float sum = 0, amplitude = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        // Folds the noise around its middle: 0.5 becomes the crest at 1, while 0 and 1 both become
        // 0. Squaring then thins the crests, so noise of 0.75 folds to 0.5 and counts as 0.25.
        float n = 1.0f - std::fabs(2.0f * value_noise(x, y, seed + uint32_t(i) * 131u) - 1.0f);
        sum += amplitude * n * n;
        norm += amplitude;
        amplitude *= 0.5f;
        float nx = 1.6f * x - 1.2f * y, ny = 1.2f * x + 1.6f * y;
        x = nx + 3.1f;
        y = ny + 11.7f;
    }
    return sum / norm;
}

// Places one hashed point in each cell and returns the distances, in cell units, from (x, y) to
// the nearest point (f1) and the second nearest (f2) among the nine surrounding cells.
void cellular(float x, float y, uint32_t seed, float& f1, float& f2)
{
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    // Any start value above the reach of the 3x3 block works; its points lie less than 3 away, so
    // both values get replaced.
    f1 = f2 = 9.0f;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int cx = ix + dx, cy = iy + dy;
            // The second seed makes the two offsets independent; with one seed each point would
            // sit on its cell's diagonal.
            float px = cx + hash01(cx, cy, seed), py = cy + hash01(cx, cy, seed + 7);
            float d = std::hypot(px - x, py - y);
            if (d < f1) {
                // The former nearest point becomes the second nearest, so this must happen before
                // f1 is overwritten.
                f2 = f1;
                f1 = d;
            } else if (d < f2) {
                f2 = d;
            }
        }
}

// ---- Colours ------------------------------------------------------------------

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The edges must differ, as their distance is the divisor. With e0 above e1 the curve falls
// instead of rising.
float smoothstep(float e0, float e1, float v)
{
    float t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// t is not clamped here, so values outside 0..1 extrapolate beyond the two colours; blend clamps
// its alpha before calling.
Colour mix(Colour a, Colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Channels may rise above 255 and are kept that way, so later steps work on the overshoot.
Colour add(Colour a, Colour b, float k) { return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k}; }

Colour scale(Colour a, float k) { return {a.r * k, a.g * k, a.b * k}; }

// Stops must be non-empty and sorted by rising position. Values of t before the first or after the
// last stop take that stop's colour.
Colour ramp(const std::vector<RampStop>& stops, float t)
{
    if (t <= stops.front().at)
        return stops.front().colour;
    for (size_t i = 1; i < stops.size(); ++i)
        if (t <= stops[i].at) {
            // Reaching this point means t lies above the previous stop, so the divisor is positive
            // even if two stops share a position. Between stops at 0 and 0.55, t = 0.275 gives k =
            // 0.5.
            float k = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            return mix(stops[i - 1].colour, stops[i].colour, k);
        }
    return stops.back().colour;
}

// Measures a colour as a 5-6-5 bit display would show it: each channel is cut down to its
// available levels, converted from sRGB to linear light and weighted. The weights add up to 1, so
// white gives 1.
float screen_luminance(Colour c)
{
    auto linear = [](float v, int bits) {
        int top = (1 << bits) - 1;
        // Rounds down, so red 128 is 15.56 of 31 and becomes level 15. The small addition stops
        // float error from dropping a value that sits right on a level.
        int level = int(std::floor(clamp01(v / 255.0f) * top + 1e-4f));
        float s = float(level) / top;
        return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * linear(c.r, 5) + 0.7152f * linear(c.g, 6) + 0.0722f * linear(c.b, 5);
}

float darkest_luminance(const Image& img)
{
    // Starts at the luminance of white, which is also the result for an image without pixels. A
    // single dark pixel is enough to decide the outcome.
    float darkest = 1.0f;
    for (const Colour& c : img.pixels)
        darkest = std::min(darkest, screen_luminance(c));
    return darkest;
}

void vertical_gradient(Image& img, const std::vector<RampStop>& stops)
{
    for (int y = 0; y < img.height; ++y) {
        // Samples at the middle of the row, so with 120 rows t runs from about 0.004 to 0.996.
        // Every pixel gets overwritten, so the gradient has to come before other painting.
        Colour c = ramp(stops, (y + 0.5f) / img.height);
        for (int x = 0; x < img.width; ++x)
            img.at(x, y) = c;
    }
}

// ---- Shapes -------------------------------------------------------------------

void blend(Image& img, int x, int y, Colour c, float alpha)
{
    // The bounds check lets callers paint across the picture's edge without clipping first.
    if (!img.inside(x, y) || alpha <= 0)
        return;
    img.at(x, y) = mix(img.at(x, y), c, clamp01(alpha));
}

// Adds light instead of blending towards a colour, so overlapping glows build up. The radius must
// be above zero because distances are divided by it.
void add_glow(Image& img, float cx, float cy, float radius, Colour c, float strength)
{
    int x0 = std::max(0, int(cx - radius)), x1 = std::min(img.width - 1, int(cx + radius) + 1);
    int y0 = std::max(0, int(cy - radius)), y1 = std::min(img.height - 1, int(cy + radius) + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy) / radius;
            if (d >= 1)
                continue;
            // Falls off with the square: halfway to the rim a pixel gets a quarter of the
            // strength.
            float k = (1 - d) * (1 - d) * strength;
            img.at(x, y) = add(img.at(x, y), c, k);
        }
}

void fill_circle(Image& img, float cx, float cy, float radius, Colour c, float alpha)
{
    int x0 = std::max(0, int(cx - radius - 1)), x1 = std::min(img.width - 1, int(cx + radius + 1));
    int y0 = std::max(0, int(cy - radius - 1)), y1 = std::min(img.height - 1, int(cy + radius + 1));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            // Coverage fades over one pixel centred on the rim: with radius 4 it is full at
            // distance 3.5, half at 4 and gone at 4.5. The box above is a pixel larger to hold
            // this fade.
            blend(img, x, y, c, alpha * clamp01(radius + 0.5f - d));
        }
}

void draw_segment(Image& img, float x0, float y0, float x1, float y1, float width, Colour c, float alpha)
{
    float half = width * 0.5f;
    int bx0 = std::max(0, int(std::min(x0, x1) - half - 1)), bx1 = std::min(img.width - 1, int(std::max(x0, x1) + half + 1));
    int by0 = std::max(0, int(std::min(y0, y1) - half - 1)), by1 = std::min(img.height - 1, int(std::max(y0, y1) + half + 1));
    float dx = x1 - x0, dy = y1 - y0;
    float len2 = dx * dx + dy * dy;
    for (int y = by0; y <= by1; ++y)
        for (int x = bx0; x <= bx1; ++x) {
            float px = x + 0.5f - x0, py = y + 0.5f - y0;
            // Finds the nearest point along the segment as a fraction. Clamping it gives round
            // ends, and a segment of zero length becomes a dot instead of dividing by zero.
            float t = len2 > 0 ? clamp01((px * dx + py * dy) / len2) : 0;
            float d = std::hypot(px - t * dx, py - t * dy);
            blend(img, x, y, c, alpha * clamp01(half + 0.5f - d));
        }
}

void add_stars(Image& img, uint32_t seed, int count, float brightness, float bright_share)
{
    Rng rng(seed);
    // Each star takes five draws whichever branch it enters, so changing bright_share or
    // brightness leaves the positions and tints of a seed unchanged.
    for (int i = 0; i < count; ++i) {
        int x = rng.below(img.width), y = rng.below(img.height);
        float b = rng.unit();
        float warmth = rng.range(-1, 1);  // blue-white to yellow-white
        Colour tint = {220 + 35 * std::max(0.0f, warmth), 225, 220 + 35 * std::max(0.0f, -warmth)};
        if (rng.unit() < bright_share) {
            img.at(x, y) = add(img.at(x, y), tint, brightness);
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            // The arms take their colour from the already brightened centre, which this loop does
            // not alter; arms outside the picture are dropped by blend.
            for (int k = 0; k < 4; ++k)
                blend(img, x + dx[k], y + dy[k], add(img.at(x, y), tint, 0.2f), 0.45f * brightness);
        } else {
            // Squaring b favours faint stars: the factor runs from 0.15 to 0.65, and b = 0.5 gives
            // only 0.275.
            img.at(x, y) = add(img.at(x, y), tint, brightness * (0.15f + 0.5f * b * b));
        }
    }
}

// ---- Block font ---------------------------------------------------------------

namespace {

// Each row needs at least five characters, because for_each_text_pixel indexes them without
// checking the length.
struct Glyph {
    char ch;
    const char* rows[7];
};

// 5x7 capitals and digits, '#' marks a lit pixel.
const Glyph FONT[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
};

// Matches exactly, so lower-case letters are not found. The result points into the static table
// and stays valid.
const Glyph* find_glyph(char ch)
{
    for (const Glyph& g : FONT)
        if (g.ch == ch)
            return &g;
    return nullptr;  // spaces and unknown characters leave a gap
}

// Calls plot(x, y) for the top-left corner of every lit font pixel block.
template <typename Plot>
void for_each_text_pixel(const char* text, int x, int y, int scale, Plot plot)
{
    for (int i = 0; text[i]; ++i) {
        const Glyph* g = find_glyph(text[i]);
        // A character cell is six font pixels wide, five for the glyph and one as a gap. The
        // position comes from the index, so a missing glyph still takes up its cell.
        int gx = x + i * 6 * scale;
        if (!g)
            continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->rows[row][col] == '#')
                    plot(gx + col * scale, y + row * scale);
    }
}

}  // namespace

int pixel_text_width(const char* text, int scale)
{
    int n = int(std::strlen(text));
    // The last character has no gap after it: seven characters at scale 3 are (7 * 6 - 1) * 3 =
    // 123 pixels wide.
    return n == 0 ? 0 : (n * 6 - 1) * scale;
}

void draw_pixel_text(Image& img, const char* text, int x, int y, int scale, Colour c)
{
    // Blocks are clipped pixel by pixel, so text partly outside the picture still shows its
    // visible part.
    for_each_text_pixel(text, x, y, scale, [&](int px, int py) {
        for (int j = 0; j < scale; ++j)
            for (int i = 0; i < scale; ++i)
                if (img.inside(px + i, py + j))
                    img.at(px + i, py + j) = c;
    });
}

// Returns one byte per pixel, row by row, with 1 under the text. It shares its glyph walk with
// draw_pixel_text, so both cover the same pixels, and callers can test neighbours for outlines and
// shadows.
std::vector<uint8_t> pixel_text_mask(int width, int height, const char* text, int x, int y, int scale)
{
    std::vector<uint8_t> mask(size_t(width) * height, 0);
    for_each_text_pixel(text, x, y, scale, [&](int px, int py) {
        for (int j = 0; j < scale; ++j)
            for (int i = 0; i < scale; ++i)
                if (px + i >= 0 && py + j >= 0 && px + i < width && py + j < height)
                    mask[size_t(py + j) * width + px + i] = 1;
    });
    return mask;
}
