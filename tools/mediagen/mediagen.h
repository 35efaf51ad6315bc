// Shared declarations of the media generator: pictures, painting helpers, sounds, tunes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- Files ----------------------------------------------------------------

void put_le16(std::vector<uint8_t>& out, uint32_t v);
void put_le32(std::vector<uint8_t>& out, uint32_t v);
// Writes the whole file; says on stderr what failed.
bool save_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// ---- Pictures -------------------------------------------------------------

// Colour channels are kept as floats on the 0..255 scale while painting.
struct Colour {
    float r, g, b;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;

    Image(int w, int h, Colour fill = {0, 0, 0}) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    Colour& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    const Colour& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// 24-bit uncompressed BMP. With dither_565 the colours are ordered-dithered to the
// levels a 16-bit RGB565 screen can show, so gradients do not band after conversion.
bool write_bmp24(const std::string& path, const Image& image, bool dither_565);
// 16-bit BMP with RGB565 bit fields: raw pixel values survive the game's conversion.
bool write_bmp565(const std::string& path, int width, int height, const std::vector<uint16_t>& pixels);
uint16_t to_rgb565(Colour c);

// ---- Deterministic randomness and noise ------------------------------------

// SplitMix64: tiny, fast and the same on every platform, so builds are reproducible.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint32_t next();
    float unit();                     // 0 <= u < 1
    float range(float lo, float hi);  // lo <= v < hi
    int below(int n);                 // 0..n-1
};

float hash01(int x, int y, uint32_t seed);
float value_noise(float x, float y, uint32_t seed);                          // 0..1, smooth
float fbm(float x, float y, uint32_t seed, int octaves, float gain = 0.5f);  // about 0..1
float ridged(float x, float y, uint32_t seed, int octaves);                  // 0..1, sharp crests at 1
// Distances to the nearest and second nearest feature point of a jittered grid (cell size 1).
void cellular(float x, float y, uint32_t seed, float& f1, float& f2);

// ---- Painting --------------------------------------------------------------

float clamp01(float v);
float smoothstep(float e0, float e1, float v);
Colour mix(Colour a, Colour b, float t);
Colour add(Colour a, Colour b, float k = 1.0f);
Colour scale(Colour a, float k);
// Piecewise-linear colour ramp over stops at increasing positions.
struct RampStop {
    float at;
    Colour colour;
};
Colour ramp(const std::vector<RampStop>& stops, float t);
// Relative luminance (sRGB to linear, 0..1) of the colour as a 16-bit screen shows it,
// each channel rounded down to its 5 or 6 bits: the darkest the dithering can make it.
float screen_luminance(Colour c);
// The darkest screen_luminance of the picture's pixels.
float darkest_luminance(const Image& img);

void vertical_gradient(Image& img, const std::vector<RampStop>& stops);
// Blends colour over the pixel with weight alpha (0..1).
void blend(Image& img, int x, int y, Colour c, float alpha);
// Adds light: colour times strength, falling off smoothly to the radius.
void add_glow(Image& img, float cx, float cy, float radius, Colour c, float strength);
void fill_circle(Image& img, float cx, float cy, float radius, Colour c, float alpha = 1.0f);
// Anti-aliased line of the given width.
void draw_segment(Image& img, float x0, float y0, float x1, float y1, float width, Colour c, float alpha = 1.0f);
// Star field: mostly faint single pixels, a few bright stars with a small cross of light.
void add_stars(Image& img, uint32_t seed, int count, float brightness, float bright_share);
// Text in the built-in 5x7 block font, each font pixel a scale x scale block.
int pixel_text_width(const char* text, int scale);
void draw_pixel_text(Image& img, const char* text, int x, int y, int scale, Colour c);
// Marks the pixels the text covers (for outlines and shadows).
std::vector<uint8_t> pixel_text_mask(int width, int height, const char* text, int x, int y, int scale);

// ---- Picture sets (each returns the number of files that failed) -----------

int make_pictures(const std::string& media_dir);      // Title, back0, BottomBar, keys
int make_level_styles(const std::string& media_dir);  // bscript/*.lev and their pictures

// ---- Sounds ----------------------------------------------------------------

// Zavalishin's state-variable filter: stable at any cutoff, so sweeps cannot blow up.
struct Svf {
    float ic1 = 0, ic2 = 0;
    float low = 0, band = 0, high = 0;
    void run(float in, float cutoff, float q, float rate);
};

const int SOUND_RATE = 22050;
// Writes 16-bit mono PCM after removing DC, fading the ends and scaling the peak to peak_level.
bool write_wav(const std::string& path, std::vector<float> samples, float peak_level);
int make_sounds(const std::string& media_dir);

// ---- Music (ProTracker modules) --------------------------------------------

struct ModSample {
    std::string name;
    std::vector<int8_t> data;  // even length; lengths and loops are stored in words
    int finetune = 0;          // -8..7
    int volume = 64;           // 0..64
    int loop_start = 0;        // in bytes, even
    int loop_length = 0;       // in bytes, even; 0 means no loop
};

struct ModCell {
    int note = -1;  // 0..35 = C-1..B-3, -1 = none
    int sample = 0; // 1..31, 0 = none
    int effect = 0;
    int param = 0;
};

const int MOD_ROWS = 64;
const int MOD_CHANNELS = 4;

struct ModPattern {
    ModCell cells[MOD_ROWS][MOD_CHANNELS];
};

struct ModSong {
    std::string title;
    std::vector<ModSample> samples;  // at most 31
    std::vector<ModPattern> patterns;
    std::vector<int> order;          // 1..128 entries
};

bool write_mod(const std::string& path, const ModSong& song);
int make_music(const std::string& media_dir);

// ---- Icons -------------------------------------------------------------------

// hicolor/<size>x<size>/apps/<name>.png for 16 to 256 pixels and hicolor/scalable/apps/<name>.svg.
int make_icons(const std::string& out_dir, const std::string& name);
