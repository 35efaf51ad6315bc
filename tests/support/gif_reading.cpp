/*
 * Brings exported GIFs and PNGs and the game's own screen into one form, a row-by-row vector of
 * Rgb, so that ColourError can set them against each other pixel by pixel. decode_gif hands each
 * composed frame to a callback instead of keeping it, while read_png and screen_colours give a
 * whole picture. ColourError holds running sums, so add may be called once per frame and the means
 * and PSNR read at the end.
 */
#include "support/gif_reading.h"

#include <gif_lib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "screen_pixels.h"

bool decode_gif(const std::string& path, DecodedGif& gif,
                const std::function<void(int, const std::vector<Rgb>&)>& each_frame) {
    int error = 0;
    GifFileType* f = DGifOpenFileName(path.c_str(), &error);
    if (!f) {
        gif.error = GifErrorString(error);
        return false;
    }
    if (DGifSlurp(f) == GIF_ERROR) {
        gif.error = GifErrorString(f->Error);
        DGifCloseFile(f, &error);
        return false;
    }
    gif.width = f->SWidth;
    gif.height = f->SHeight;
    gif.delays.clear();
    const Rgb background{0, 0, 0};
    std::vector<Rgb> canvas((size_t)gif.width * gif.height, background), saved;
    for (int i = 0; i < f->ImageCount; i++) {
        const SavedImage& image = f->SavedImages[i];
        // The name and the loop count sit in two neighbouring blocks, so they are looked at in
        // pairs. The count is stored low byte first: bytes 1, 44, 1 give 44 + 256 = 300.
        for (int e = 0; e + 1 < image.ExtensionBlockCount; e++) {
            const ExtensionBlock& b = image.ExtensionBlocks[e];
            const ExtensionBlock& next = image.ExtensionBlocks[e + 1];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount >= 3 && next.Bytes[0] == 1)
                gif.loops = next.Bytes[1] | next.Bytes[2] << 8;
        }
        // These values stand for a frame without a graphics control extension;
        // NO_TRANSPARENT_COLOR is -1, which no palette index equals.
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(f, i, &gcb);
        gif.delays.push_back(gcb.DelayTime);
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : f->SColorMap;
        const GifImageDesc& d = image.ImageDesc;
        // Keeps the canvas writes below in range: Left 10 with Width 95 on a canvas 100 wide
        // reaches 105 and is refused. Earlier frames have already gone to each_frame by then.
        if (!map || d.Left + d.Width > gif.width || d.Top + d.Height > gif.height) {
            gif.error = "frame " + std::to_string(i) + " has no palette or lies outside the canvas";
            DGifCloseFile(f, &error);
            return false;
        }
        // Must be copied before this frame is drawn, since this is the picture put back after it.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        for (int y = 0; y < d.Height; y++)
            for (int x = 0; x < d.Width; x++) {
                const int index = image.RasterBits[(size_t)y * d.Width + x];
                // Tested before the palette's size, so a transparent index may lie past the
                // palette's end.
                if (index == gcb.TransparentColor) continue;
                if (index >= map->ColorCount) {
                    gif.error = "frame " + std::to_string(i) + " uses an index past its palette";
                    DGifCloseFile(f, &error);
                    return false;
                }
                const GifColorType c = map->Colors[index];
                canvas[(size_t)(d.Top + y) * gif.width + d.Left + x] = Rgb{c.Red, c.Green, c.Blue};
            }
        // Called before disposal, which already prepares the canvas for the next frame.
        if (each_frame) each_frame(i, canvas);
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = 0; y < d.Height; y++)
                for (int x = 0; x < d.Width; x++) canvas[(size_t)(d.Top + y) * gif.width + d.Left + x] = background;
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = saved;
        }
    }
    DGifCloseFile(f, &error);
    return true;
}

bool read_png(const std::string& path, int& width, int& height, std::vector<Rgb>& pixels) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    width = (int)image.width;
    height = (int)image.height;
    pixels.assign((size_t)width * height, Rgb{0, 0, 0});
    // libpng writes packed red, green, blue bytes straight into the vector, so Rgb must stay
    // exactly three bytes; a stride of 0 means rows without padding.
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::vector<Rgb> screen_colours(SDL_Surface* screen, int scale) {
    std::vector<uint16_t> pixels;
    copy_pixels(screen, pixels);
    const std::vector<Rgb> colour_of = colour_table(screen->format);
    const int w = screen->w * scale, h = screen->h * scale;
    std::vector<Rgb> out((size_t)w * h);
    // Whole division repeats each pixel: at scale 3, x 0 to 2 read column 0 and x 3 reads column
    // 1.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) out[(size_t)y * w + x] = colour_of[pixels[(size_t)(y / scale) * screen->w + x / scale]];
    return out;
}

// Only the common length is compared, so callers must check sizes themselves. Got (10, 20, 30)
// against want (12, 20, 27) adds 2, 0, 3 to abs_sum and 13 to square_sum, and may raise largest to
// 3.
void ColourError::add(const std::vector<Rgb>& got, const std::vector<Rgb>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; i++) {
        const int d[3] = {got[i].r - want[i].r, got[i].g - want[i].g, got[i].b - want[i].b};
        for (int c = 0; c < 3; c++) {
            abs_sum[c] += std::abs(d[c]);
            square_sum += d[c] * d[c];
            largest = std::max(largest, std::abs(d[c]));
        }
        exact += d[0] == 0 && d[1] == 0 && d[2] == 0;
    }
    samples += n;
}

double ColourError::mean_abs() const {
    return samples ? (abs_sum[0] + abs_sum[1] + abs_sum[2]) / (3.0 * samples) : 0;
}

double ColourError::mean_abs(int channel) const { return samples ? abs_sum[channel] / samples : 0; }

double ColourError::psnr() const {
    // Also taken when nothing was added, which avoids dividing by zero samples. One pixel with
    // square_sum 13 has a mean square of 4.33 and gives about 41.8 dB.
    if (square_sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (square_sum / (3.0 * samples)));
}
