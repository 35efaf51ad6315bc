// The canvas is never disposed: every image is drawn over what is there, so
// the decoded animation is the sum of the rectangles, and a pixel left
// see-through keeps the colour it was last given. That colour stands for the
// pixel value in shown_, which is what "changed" is measured against.
#include "animation.h"

#include <algorithm>
#include <cstring>

bool GifAnimation::open(const std::string& path, int width, int height, const std::vector<Rgb>& colour_of,
                        const AnimationOptions& options, std::string& reason) {
    width_ = width;
    height_ = height;
    options_ = options;
    options_.scale = std::max(1, options_.scale);
    colour_of_ = colour_of;
    // The tables are indexed directly by a 16-bit pixel value, so each needs all 65536 entries; a
    // shorter colour table is filled up here.
    colour_of_.resize(65536);
    shown_.assign((size_t)width * height, 0);
    global_index_.assign(65536, -1);
    stamp_.assign(65536, 0);
    count_.assign(65536, 0);
    entry_.assign(65536, 0);
    return writer_.open(path, reason);
}

// Finds the changed rectangle, gathers the colours of its changed pixels, picks the global palette
// or makes a local one, then turns the pixels into palette indices and writes them. The first
// frame takes the whole canvas and supplies the global palette.
bool GifAnimation::add(const uint16_t* pixels, int delay, std::string& reason) {
    counts_.frames++;
    // Raised before use, so the zeros that open() puts in stamp_ belong to no frame.
    stamp_now_++;
    int x0 = 0, y0 = 0, x1 = width_, y1 = height_;  // the changed rectangle, ends excluded
    if (started_) {
        // Starts inside out, so the first changed row sets every edge; if no row differs, x1 stays
        // below x0.
        x0 = width_, y0 = height_, x1 = 0, y1 = 0;
        for (int y = 0; y < height_; y++) {
            const uint16_t* now = pixels + (size_t)y * width_;
            const uint16_t* was = &shown_[(size_t)y * width_];
            if (memcmp(now, was, (size_t)width_ * 2) == 0) continue;
            // The row is known to differ somewhere, so both scans below stop within it. If only
            // columns 3 and 7 differ, a ends at 3 and b at 7, giving the range 3 to 8 with its end
            // excluded.
            int a = 0, b = width_ - 1;
            while (now[a] == was[a]) a++;
            while (now[b] == was[b]) b--;
            x0 = std::min(x0, a);
            x1 = std::max(x1, b + 1);
            y0 = std::min(y0, y);
            y1 = y + 1;
        }
        if (x1 <= x0) {
            counts_.unchanged++;
            // An unchanged frame still has to carry its delay, so one see-through pixel is stored.
            // The last entry of global_ is the one kept for that, and global_ is filled because a
            // first frame never gets here.
            const uint8_t clear = (uint8_t)(global_.size() - 1);
            return writer_.add(GifImage{0, 0, 1, 1, nullptr, clear, delay, &clear}, reason);
        }
    }

    // The colours of the changed pixels and how often each occurs.
    values_.clear();
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const size_t i = (size_t)y * width_ + x;
            const uint16_t p = pixels[i];
            // Pixels that stay as they are will be see-through, so their colours must not take up
            // palette entries.
            if (started_ && p == shown_[i]) continue;
            if (stamp_[p] != stamp_now_) {
                stamp_[p] = stamp_now_;
                count_[p] = 0;
                values_.push_back(p);
            }
            count_[p]++;
        }

    bool in_global = started_;
    // A single value without an exact global entry sends the whole frame to a local palette.
    for (uint16_t v : values_) in_global = in_global && global_index_[v] >= 0;
    std::vector<Rgb> local;
    if (in_global) {
        counts_.global++;
        for (uint16_t v : values_) entry_[v] = (uint8_t)global_index_[v];
    } else {
        std::vector<ColourCount> colours;
        colours.reserve(values_.size());
        for (uint16_t v : values_) colours.push_back(ColourCount{colour_of_[v], count_[v]});
        // One entry is kept back for the see-through pixels.
        Quantized q = quantize(colours, 255, options_.refine_passes);
        (values_.size() > 255 ? counts_.reduced : counts_.exact)++;
        for (size_t i = 0; i < values_.size(); i++) entry_[values_[i]] = q.index[i];
        local = std::move(q.palette);
        // The see-through entry always goes last, where the code above and below looks for it; its
        // black is never shown. With at most 255 colours before it, its index still fits a byte.
        local.push_back(Rgb{0, 0, 0});
        if (!started_) {
            // Later frames may use the first frame's palette for the colours it holds exactly.
            global_ = local;
            // A value that was only approximated keeps -1, so a later frame that changes a pixel
            // to it gets a local palette.
            for (uint16_t v : values_)
                if (global_[entry_[v]] == colour_of_[v]) global_index_[v] = entry_[v];
        }
    }
    const int transparent = in_global ? (int)global_.size() - 1 : (int)local.size() - 1;

    const int w = x1 - x0, h = y1 - y0;
    indices_.resize((size_t)w * h);
    for (int y = y0; y < y1; y++) {
        uint8_t* out = &indices_[(size_t)(y - y0) * w];
        for (int x = x0; x < x1; x++) {
            const size_t i = (size_t)y * width_ + x;
            const uint16_t p = pixels[i];
            *out++ = started_ && p == shown_[i] ? (uint8_t)transparent : entry_[p];
        }
        // Must follow the loop over this row, which still compares with the old values. Pixels
        // outside the rectangle already agree, so copying the rectangle is enough.
        memcpy(&shown_[(size_t)y * width_ + x0], pixels + (size_t)y * width_ + x0, (size_t)w * 2);
    }

    if (!started_) {
        // The file's header waits until now because the global palette comes from the first frame.
        // That frame is written with no see-through index (-1), as all its pixels are drawn.
        if (!writer_.begin(width_ * options_.scale, height_ * options_.scale, global_, reason)) return false;
        started_ = true;
        return write(x0, y0, w, h, nullptr, -1, delay, reason);
    }
    return write(x0, y0, w, h, in_global ? nullptr : &local, transparent, delay, reason);
}

// Enlarges the indices rather than the colours: at scale 3 a row 5 7 becomes 5 5 5 7 7 7, written
// three times. Position and size grow alike, so x0 = 10 and w = 4 become 30 and 12.
bool GifAnimation::write(int x0, int y0, int w, int h, const std::vector<Rgb>* colours, int transparent, int delay,
                         std::string& reason) {
    const int s = options_.scale;
    const uint8_t* data = indices_.data();
    if (s > 1) {
        scaled_.resize((size_t)w * s * h * s);
        uint8_t* out = scaled_.data();
        for (int y = 0; y < h; y++) {
            const uint8_t* row = &indices_[(size_t)y * w];
            uint8_t* first = out;
            for (int x = 0; x < w; x++)
                for (int k = 0; k < s; k++) *out++ = row[x];
            for (int k = 1; k < s; k++) {
                memcpy(out, first, (size_t)w * s);
                out += (size_t)w * s;
            }
        }
        data = scaled_.data();
    }
    return writer_.add(GifImage{x0 * s, y0 * s, w * s, h * s, colours, transparent, delay, data}, reason);
}

bool GifAnimation::close(std::string& reason) { return writer_.close(reason); }
