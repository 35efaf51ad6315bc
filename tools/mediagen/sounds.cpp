// The nine sound effects: engine hum, glass chime, two explosions, game-over jingle and menu beeps.
#include "mediagen.h"

#include <algorithm>
#include <cmath>

namespace {

// Dividing a sample index by the float RATE gives fractional seconds, so i / RATE below needs no
// cast.
const float PI = 3.14159265f;
const float RATE = float(SOUND_RATE);

// The length is cut down to whole samples. Starting from zeros lets the generators add overlapping
// tones with +=.
std::vector<float> silence(float seconds) { return std::vector<float>(size_t(seconds * RATE), 0.0f); }

float white(Rng& rng) { return rng.range(-1.0f, 1.0f); }

// Low, pulsing hum of the ship's engine: a buzzing sawtooth over combustion noise.
std::vector<float> engines()
{
    std::vector<float> s = silence(1.2f);
    Rng rng(1);
    Svf noise_filter, tone_filter;
    float phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        float t = i / RATE;
        // A 6 Hz wobble of one percent moves the pitch between 54.45 and 55.55 Hz.
        float f = 55.0f * (1.0f + 0.01f * std::sin(2 * PI * 6.0f * t));
        // Phase counts cycles, not radians, and is summed sample by sample so that the wobbling
        // pitch bends without jumps in the wave. The noise pulse below reads the same phase and so
        // stays locked to the buzz.
        phase += f / RATE;
        float saw = 0;
        for (int h = 1; h <= 24; ++h)
            saw += std::sin(2 * PI * h * phase) / h;
        noise_filter.run(white(rng), 500.0f, 0.7f, RATE);
        // The noise swells between 0.2 and 1.0 once per engine cycle, about 55 times a second.
        float pulse = 0.6f + 0.4f * std::sin(2 * PI * phase);
        tone_filter.run(0.5f * saw + 1.4f * noise_filter.low * pulse, 900.0f, 0.8f, RATE);
        s[i] = tone_filter.low;
    }
    return s;
}

// A glass struck twice, a fifth apart: wine-glass partials, each a slowly beating pair.
std::vector<float> crystal_glass()
{
    std::vector<float> s = silence(1.8f);
    const float ratios[4] = {1.0f, 2.32f, 4.25f, 6.63f};
    const float amplitudes[4] = {1.0f, 0.45f, 0.25f, 0.12f};
    // Time constants in seconds: higher partials die sooner, so a bright strike fades to a purer
    // ring.
    const float decays[4] = {0.9f, 0.45f, 0.25f, 0.15f};
    const float strikes[2][3] = {{0.0f, 1318.5f, 1.0f}, {0.11f, 1975.5f, 0.7f}};  // start, pitch, loudness
    for (const auto& strike : strikes)
        for (int p = 0; p < 4; ++p) {
            float f = strike[1] * ratios[p];
            // Partials near half the sample rate would fold back as false tones. The highest,
            // 1975.5 * 6.63 = 13098 Hz, is kept from a rate of about 29.1 kHz upward.
            if (f > RATE * 0.45f)
                continue;
            for (size_t i = size_t(strike[0] * RATE); i < s.size(); ++i) {
                float t = i / RATE - strike[0];
                float env = std::exp(-t / decays[p]) * std::min(1.0f, t / 0.003f);
                // The second sine is 2.5 to 5.5 Hz sharper, so partial p beats 2.5 + p times a
                // second, its level moving between 0.4 and 1.6.
                float pair = std::sin(2 * PI * f * t) + 0.6f * std::sin(2 * PI * (f + 2.5f + p) * t);
                s[i] += strike[2] * amplitudes[p] * env * pair;
            }
        }
    return s;
}

// Noise through a falling low-pass filter over a dropping sine boom.
std::vector<float> explosion_short()
{
    std::vector<float> s = silence(1.3f);
    Rng rng(3);
    Svf body, crack;
    float boom_phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        float t = i / RATE;
        // The cutoff falls from 3950 Hz toward 150 Hz and passes about 1548 Hz after 0.18 seconds,
        // which turns the hiss into a rumble.
        float cutoff = 150.0f + 3800.0f * std::exp(-t / 0.18f);
        float n = white(rng);
        body.run(n, cutoff, 1.1f, RATE);
        crack.run(n, 3000.0f, 0.7f, RATE);
        // The boom drops from 95 Hz toward 35 Hz. Summing the phase keeps the sine continuous
        // while its frequency changes.
        boom_phase += (35.0f + 60.0f * std::exp(-t / 0.08f)) / RATE;
        float boom = std::sin(2 * PI * boom_phase) * std::exp(-t / 0.25f);
        float env = std::exp(-t / 0.35f) * std::min(1.0f, t / 0.004f);
        s[i] = 1.2f * body.low * env + 0.9f * boom + 0.5f * crack.high * std::exp(-t / 0.03f);
    }
    return s;
}

// A longer, deeper blast in two bursts, with crackling debris.
std::vector<float> explosion_long()
{
    std::vector<float> s = silence(1.9f);
    Rng rng(4);
    Svf rumble, blast, debris;
    float brown = 0, crackle = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        float t = i / RATE;
        float n = white(rng);
        // A leaky running sum favours low frequencies. The 0.98 leak stops it drifting away: for
        // noise within -1 to 1 it stays within 0.2 / 0.02 = 10.
        brown = 0.98f * brown + 0.2f * n;
        rumble.run(brown, 70.0f + 700.0f * std::exp(-t / 0.5f), 0.9f, RATE);
        blast.run(n, 300.0f + 2500.0f * std::exp(-t / 0.12f), 0.8f, RATE);
        // The second burst must be zero before 0.16 seconds: without the test its attack ramp
        // would start at -16 and add a loud inverted burst.
        float second = t > 0.16f ? std::exp(-(t - 0.16f) / 0.55f) * std::min(1.0f, (t - 0.16f) / 0.01f) : 0.0f;
        float first = std::exp(-t / 0.25f) * std::min(1.0f, t / 0.005f);
        // Short bursts of crackle, thinning out as the debris settles.
        if (rng.unit() < 0.003f * std::exp(-t / 0.6f))
            crackle = 1.0f;
        // Crackle halves in about 138 samples. A new burst sets it back to 1 rather than adding to
        // it, so bursts close together don't pile up.
        crackle *= 0.995f;
        debris.run(n * crackle, 2200.0f, 1.2f, RATE);
        s[i] = 2.2f * rumble.low * (0.6f * first + second) + 0.5f * blast.low * first + 0.25f * debris.band;
    }
    return s;
}

// A soft brass-like tone with a short attack and release.
void add_note(std::vector<float>& s, float start, float length, float freq, float loudness, float vibrato)
{
    size_t first = size_t(start * RATE), count = size_t(length * RATE);
    float phase = 0;
    // A note running past the end of the buffer is cut off there instead of making the buffer
    // grow.
    for (size_t k = 0; k < count && first + k < s.size(); ++k) {
        float t = k / RATE;
        // Vibrato is a fraction of the pitch and fades in over 0.3 seconds; 0.012 on 329.6 Hz ends
        // as a swing of about 4 Hz.
        float depth = vibrato * std::min(1.0f, t / 0.3f);
        phase += freq * (1.0f + depth * std::sin(2 * PI * 5.5f * t)) / RATE;
        float tone = 0;
        // The divisor is 1 for the fundamental, and even harmonics are halved: the second comes
        // out at 0.5 / 2.05 = 0.24, the third at 1 / 3.8 = 0.26.
        for (int h = 1; h <= 9; ++h)
            if (freq * h < RATE * 0.45f)
                tone += std::sin(2 * PI * h * phase) * (h % 2 ? 1.0f : 0.5f) / (h * h * 0.35f + 0.65f);
        float env = std::min(1.0f, t / 0.02f) * std::min(1.0f, (length - t) / 0.08f);
        s[first + k] += loudness * env * tone;
    }
}

// The familiar sinking "wah wah wah waaah", with a low octave beneath it.
std::vector<float> game_over()
{
    std::vector<float> s = silence(2.3f);
    // Each note is a semitone below the last. Starts 0.34 apart with lengths of 0.3 leave short
    // gaps, and the last note ends at 2.22 seconds, inside the 2.3 second buffer.
    const float notes[4] = {392.0f, 370.0f, 349.2f, 329.6f};
    const float starts[4] = {0.0f, 0.34f, 0.68f, 1.02f};
    const float lengths[4] = {0.3f, 0.3f, 0.3f, 1.2f};
    for (int i = 0; i < 4; ++i) {
        float vibrato = i == 3 ? 0.012f : 0.0f;
        add_note(s, starts[i], lengths[i], notes[i], 1.0f, vibrato);
        add_note(s, starts[i], lengths[i], notes[i] / 2, 0.45f, vibrato);
    }
    return s;
}

// Short blips: one or two tones, each with a quick decay.
std::vector<float> blip(std::initializer_list<float> freqs, float tone_length, float brightness)
{
    // The extra 0.02 seconds keeps the unchecked writes below inside the buffer despite rounding.
    // Two tones of 0.06 seconds fill 0.12 of 0.14.
    std::vector<float> s = silence(tone_length * freqs.size() + 0.02f);
    float start = 0;
    for (float f : freqs) {
        for (size_t k = 0; k < size_t(tone_length * RATE); ++k) {
            float t = k / RATE;
            float tone = std::sin(2 * PI * f * t) + brightness * std::sin(2 * PI * 3 * f * t) / 3 +
                         brightness * 0.5f * std::sin(2 * PI * 5 * f * t) / 5;
            // The decay scales with the tone's length, so a tone has fallen to about 11 percent by
            // its end, where the 6 ms ramp closes it without a click.
            float env = std::min(1.0f, t / 0.002f) * std::min(1.0f, (tone_length - t) / 0.006f) * std::exp(-t / (tone_length * 0.45f));
            s[size_t(start * RATE) + k] += env * tone;
        }
        start += tone_length;
    }
    return s;
}

}  // namespace

// Returns how many files could not be written, 0 when all went well. A failed write adds one and
// the remaining sounds are still made.
int make_sounds(const std::string& media_dir)
{
    std::string dir = media_dir + "/sounds/";
    int failures = 0;
    failures += !write_wav(dir + "engines.wav", engines(), 0.6f);
    failures += !write_wav(dir + "CrystalGlassA.wav", crystal_glass(), 0.7f);
    failures += !write_wav(dir + "expl1.wav", explosion_short(), 0.85f);
    failures += !write_wav(dir + "expl2.wav", explosion_long(), 0.85f);
    failures += !write_wav(dir + "gameover.wav", game_over(), 0.75f);
    failures += !write_wav(dir + "beep0.wav", blip({660.0f}, 0.05f, 0.6f), 0.5f);
    failures += !write_wav(dir + "beep1.wav", blip({990.0f}, 0.04f, 0.3f), 0.5f);
    failures += !write_wav(dir + "beep2.wav", blip({660.0f, 880.0f}, 0.06f, 0.6f), 0.55f);
    failures += !write_wav(dir + "beep3.wav", blip({784.0f, 1174.7f}, 0.065f, 0.45f), 0.55f);
    return failures;
}
