// Writes 4-channel, 31-sample ProTracker modules ("M.K." format).
#include "mediagen.h"

#include <algorithm>
#include <cstdio>

namespace {

// Amiga periods of C-1..B-3 at finetune 0.
const int PERIODS[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

// Writes a fixed-width field: longer text is cut at `width` and shorter text is padded with zero
// bytes, so whatever follows keeps its offset. Text that fills the field gets no terminator.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

// Module words are stored high byte first, the reverse of put_le16.
void put_word_be(std::vector<uint8_t>& out, int v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

// Builds the whole module in memory and saves it last, so a layout, sample or order error returns
// false before any file is opened.
bool write_mod(const std::string& path, const ModSong& song)
{
    if (song.samples.size() > 31 || song.order.empty() || song.order.size() > 128 || song.patterns.empty()) {
        std::fprintf(stderr, "mediagen: %s: bad module layout\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> out;
    put_text(out, song.title, 20);
    for (size_t i = 0; i < 31; ++i) {
        if (i >= song.samples.size()) {
            put_text(out, "", 22);
            put_word_be(out, 0);
            out.push_back(0);
            out.push_back(0);
            put_word_be(out, 0);
            put_word_be(out, 1);
            continue;
        }
        const ModSample& s = song.samples[i];
        // Lengths are stored as 16-bit word counts, so 131070 bytes (65535 words) is the limit.
        if (s.data.size() % 2 || s.data.size() > 131070 || s.loop_start % 2 || s.loop_length % 2 ||
            size_t(s.loop_start + s.loop_length) > s.data.size() || (s.loop_length > 0 && s.loop_length < 6)) {
            std::fprintf(stderr, "mediagen: %s: bad sample %s\n", path.c_str(), s.name.c_str());
            return false;
        }
        put_text(out, s.name, 22);
        put_word_be(out, int(s.data.size() / 2));
        // A negative finetune is kept as a four-bit two's complement number: -1 becomes 0x0F.
        out.push_back(uint8_t(s.finetune & 0x0F));
        out.push_back(uint8_t(std::clamp(s.volume, 0, 64)));
        put_word_be(out, s.loop_length ? s.loop_start / 2 : 0);
        put_word_be(out, s.loop_length ? s.loop_length / 2 : 1);  // one word means "no loop"
    }
    out.push_back(uint8_t(song.order.size()));
    out.push_back(127);
    int pattern_count = 0;
    for (size_t i = 0; i < 128; ++i) {
        int p = i < song.order.size() ? song.order[i] : 0;  // unused entries must stay zero
        if (p < 0 || p >= int(song.patterns.size())) {
            std::fprintf(stderr, "mediagen: %s: order names a missing pattern\n", path.c_str());
            return false;
        }
        out.push_back(uint8_t(p));
        // The header has no pattern count; readers take the highest order entry plus one, so
        // exactly that many patterns must follow.
        pattern_count = std::max(pattern_count, p + 1);
    }
    put_text(out, "M.K.", 4);
    for (int p = 0; p < pattern_count; ++p)
        for (int row = 0; row < MOD_ROWS; ++row)
            for (int ch = 0; ch < MOD_CHANNELS; ++ch) {
                const ModCell& c = song.patterns[size_t(p)].cells[row][ch];
                int period = c.note >= 0 && c.note < 36 ? PERIODS[c.note] : 0;
                // The sample number is split over two bytes, around the 12-bit period. Sample 17
                // at period 428 (0x1AC) without an effect gives 0x11 0xAC 0x10 0x00.
                out.push_back(uint8_t((c.sample & 0xF0) | (period >> 8)));
                out.push_back(uint8_t(period));
                out.push_back(uint8_t(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
                out.push_back(uint8_t(c.param));
            }
    // Sample data follows in header order without separators; readers find each start by adding up
    // the lengths.
    for (const ModSample& s : song.samples)
        for (int8_t v : s.data)
            out.push_back(uint8_t(v));

    return save_bytes(path, out);
}
