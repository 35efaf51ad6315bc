// Writes Windows BMP files: 24-bit BI_RGB pictures and 16-bit RGB565 bit-field pictures.
#include "mediagen.h"

#include <cmath>

namespace {

// File header and BITMAPINFOHEADER; extra_header holds the bit-field masks, if any.
void put_headers(std::vector<uint8_t>& out, int width, int height, int bits, uint32_t compression,
                 uint32_t extra_header, uint32_t image_bytes)
{
    // Pixels begin after both headers and any masks: 54 bytes in for the 24-bit form, 54 + 12 = 66
    // for the 565 form. The caller must then append exactly extra_header bytes of masks and
    // image_bytes of padded rows.
    uint32_t offset = 14 + 40 + extra_header;
    out.push_back('B');
    out.push_back('M');
    put_le32(out, offset + image_bytes);
    put_le32(out, 0);
    put_le32(out, offset);
    put_le32(out, 40);
    put_le32(out, uint32_t(width));
    put_le32(out, uint32_t(height));  // positive: rows are stored bottom-up
    put_le16(out, 1);
    put_le16(out, uint32_t(bits));
    put_le32(out, compression);
    put_le32(out, image_bytes);
    put_le32(out, 2835);  // 72 dpi
    put_le32(out, 2835);
    put_le32(out, 0);
    put_le32(out, 0);
}

// Holds each rank from 0 to 15 once, so the thresholds made from it are evenly spread from 1/32 to
// 31/32.
const float BAYER4[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};

// Quantises one channel to a level of `bits` bits, returning the 8-bit value whose
// top bits are that level (SDL truncates 8-bit channels to the screen's bits).
uint8_t channel(float v, int bits, float threshold)
{
    int levels = 1 << bits;
    float step = 256.0f / levels;
    // The threshold decides which way a value between two levels goes. At 5 bits, 100 / 8 = 12.5,
    // so the eight cells ranked 8 to 15 give level 13 and the other eight give 12.
    int q = int(std::floor(v / step + threshold));
    if (q < 0) q = 0;
    // Needed at the bright end: 255 / 8 + 31/32 floors to 32, one past the top level of 31.
    if (q > levels - 1) q = levels - 1;
    int byte = q << (8 - bits);
    // Repeating the top bits in the low ones leaves the level intact and lets the highest reach
    // full white: 31 gives 248 | 7 = 255.
    return uint8_t(byte | (byte >> bits));
}

uint8_t channel8(float v)
{
    long q = std::lround(v);
    return uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
}

}  // namespace

bool write_bmp24(const std::string& path, const Image& image, bool dither_565)
{
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, stored as 16.
    int row_bytes = (image.width * 3 + 3) & ~3;
    std::vector<uint8_t> out;
    put_headers(out, image.width, image.height, 24, 0, 0, uint32_t(row_bytes * image.height));
    for (int y = image.height - 1; y >= 0; --y) {
        size_t start = out.size();
        for (int x = 0; x < image.width; ++x) {
            const Colour& c = image.at(x, y);
            if (dither_565) {
                float t = (BAYER4[y & 3][x & 3] + 0.5f) / 16.0f;
                // BMP stores 24-bit pixels as blue, green, red.
                out.push_back(channel(c.b, 5, t));
                out.push_back(channel(c.g, 6, t));
                out.push_back(channel(c.r, 5, t));
            } else {
                out.push_back(channel8(c.b));
                out.push_back(channel8(c.g));
                out.push_back(channel8(c.r));
            }
        }
        while (out.size() - start < size_t(row_bytes))
            out.push_back(0);
    }
    return save_bytes(path, out);
}

// Rounds each channel to the nearest level without dithering. Mid-grey 128 becomes levels 16, 32
// and 16, packed as 0x8410.
uint16_t to_rgb565(Colour c)
{
    auto level = [](float v, int bits) {
        int q = int(std::lround(v * ((1 << bits) - 1) / 255.0f));
        return q < 0 ? 0 : q > (1 << bits) - 1 ? (1 << bits) - 1 : q;
    };
    return uint16_t((level(c.r, 5) << 11) | (level(c.g, 6) << 5) | level(c.b, 5));
}

// The pixels are row by row from the top, and there must be at least width * height of them.
bool write_bmp565(const std::string& path, int width, int height, const std::vector<uint16_t>& pixels)
{
    int row_bytes = (width * 2 + 3) & ~3;
    std::vector<uint8_t> out;
    put_headers(out, width, height, 16, 3 /* BI_BITFIELDS */, 12, uint32_t(row_bytes * height));
    // The masks go in as red, green, blue, between the headers and the pixels; they are the 12
    // extra bytes declared above.
    put_le32(out, 0xF800);
    put_le32(out, 0x07E0);
    put_le32(out, 0x001F);
    for (int y = height - 1; y >= 0; --y) {
        size_t start = out.size();
        for (int x = 0; x < width; ++x)
            put_le16(out, pixels[size_t(y) * width + x]);
        while (out.size() - start < size_t(row_bytes))
            out.push_back(0);
    }
    return save_bytes(path, out);
}
