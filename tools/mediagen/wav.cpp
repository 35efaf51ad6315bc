// Writes 16-bit mono PCM WAV files, cleaned up so they play without clicks or clipping; the shared filter.
#include "mediagen.h"

#include <algorithm>
#include <cmath>

namespace {

// Copies exactly four characters and no terminator, which is why "fmt " is passed with its
// trailing space.
void put_tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Raised-cosine ramps over the first and last few milliseconds.
void fade_ends(std::vector<float>& s, int fade_in, int fade_out)
{
    int n = int(s.size());
    // The gain is 0 at i = 0 and 0.5 halfway along. The i < n test protects sounds shorter than a
    // ramp, where both fades multiply the same samples.
    for (int i = 0; i < fade_in && i < n; ++i)
        s[size_t(i)] *= 0.5f - 0.5f * std::cos(3.14159265f * i / fade_in);
    for (int i = 0; i < fade_out && i < n; ++i)
        s[size_t(n - 1 - i)] *= 0.5f - 0.5f * std::cos(3.14159265f * i / fade_out);
}

}  // namespace

// The integrator states ic1 and ic2 carry over between calls, so each signal needs its own Svf,
// run once per sample in order.
void Svf::run(float in, float cutoff, float q, float rate)
{
    // Capping the cutoff at 0.45 of the rate keeps the tangent away from its pole at half the
    // rate. q must not be zero.
    float g = std::tan(3.14159265f * std::min(cutoff, rate * 0.45f) / rate), k = 1.0f / q;
    float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    float v3 = in - ic2;
    float v1 = a1 * ic1 + a2 * v3;
    float v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2 * v1 - ic1;
    ic2 = 2 * v2 - ic2;
    low = v2;
    band = v1;
    high = in - k * v1 - v2;
}

bool write_wav(const std::string& path, std::vector<float> samples, float peak_level)
{
    if (samples.empty())
        return false;
    double mean = 0;
    for (float v : samples)
        mean += v;
    mean /= double(samples.size());
    for (float& v : samples)
        v -= float(mean);
    // Fading follows the mean's removal, because subtracting an offset afterwards would lift the
    // silent ends off zero.
    fade_ends(samples, SOUND_RATE * 3 / 1000, SOUND_RATE * 12 / 1000);

    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    // An all-zero sound has no peak to divide by and stays silent.
    float gain = peak > 0 ? peak_level / peak : 0;

    uint32_t data_bytes = uint32_t(samples.size() * 2);
    std::vector<uint8_t> out;
    put_tag(out, "RIFF");
    // The 36 counts what follows this field before the samples: 4 for WAVE, 24 for the format
    // chunk, 8 for the data header.
    put_le32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_le32(out, 16);
    put_le16(out, 1);  // PCM
    put_le16(out, 1);  // mono
    put_le32(out, SOUND_RATE);
    put_le32(out, SOUND_RATE * 2);
    put_le16(out, 2);
    put_le16(out, 16);
    put_tag(out, "data");
    put_le32(out, data_bytes);
    for (float v : samples) {
        long q = std::lround(v * gain * 32767.0f);
        put_le16(out, uint32_t(int16_t(std::clamp(q, -32767L, 32767L))) & 0xFFFF);
    }

    return save_bytes(path, out);
}
