// The game's tunes: synthesized instruments and three composed ProTracker modules.
#include "mediagen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

const float PI = 3.14159265f;
// An Amiga plays a sample at clock / (2 * period) bytes a second. C-3 is period 214, so drums
// rendered at about 16574 Hz sound at their designed pitch and length when played there.
const double PAL_CLOCK = 7093789.2;
const float DRUM_RATE = float(PAL_CLOCK / (2 * 214));  // drums are always played at C-3

// ---- Instruments --------------------------------------------------------------

enum Instrument { KICK = 1, SNARE, HAT, OPEN_HAT, CRASH, BASS, LEAD, PAD, BELL, PLUCK, SAW };

// MIDI note that sounds at C-1 for each melodic instrument. A C-2 (period 428) plays
// 8287 samples a second, so a waveform of L samples per cycle sounds at 8287 / L Hz.
int base_note(int instrument)
{
    // Relies on the enum listing the drums before the melodic instruments. Hits are placed at MIDI
    // 60, and 60 - 36 = 24 is the index of C-3, the pitch DRUM_RATE assumes.
    if (instrument <= CRASH)
        return 36;  // drums are written as C-4 (MIDI 60), which lands on C-3
    switch (instrument) {
    // At C-1 (period 856) about 4144 samples play each second, so 64 per cycle give 64.7 Hz, a
    // little under the 65.4 Hz of MIDI 36. The finetune of 1 on the melodic samples raises them an
    // eighth of a semitone to narrow that gap.
    case BASS: return 36;  // 64 samples per cycle
    case BELL: return 60;  // 16 samples per cycle
    default: return 48;    // 32 samples per cycle
    }
}

// Scales the wave so that its loudest point lands on peak_level: at 0.95 the peak becomes 121 of
// 127. Since every value is divided by the peak, the wave must hold at least one non-zero sample.
std::vector<int8_t> to_int8(const std::vector<float>& v, float peak_level)
{
    float peak = 0;
    for (float x : v)
        peak = std::max(peak, std::fabs(x));
    std::vector<int8_t> out;
    out.reserve(v.size() + 1);
    for (float x : v)
        out.push_back(int8_t(std::clamp(std::lround(x / peak * peak_level * 127.0f), -127L, 127L)));
    // Lengths are stored in words, and write_mod rejects an odd byte count.
    if (out.size() % 2)
        out.push_back(0);
    return out;
}

// All waves are brought to the same peak here, so the balance between instruments comes from
// `volume`, not from the level a generator happens to produce.
ModSample sample(const char* name, const std::vector<float>& wave, int volume, int finetune = 0)
{
    ModSample s;
    s.name = name;
    s.data = to_int8(wave, 0.95f);
    s.volume = volume;
    s.finetune = finetune;
    return s;
}

// A drum: the first two bytes stay silent, as trackers expect of one-shot samples.
ModSample drum(const char* name, std::vector<float> wave, int volume)
{
    wave.insert(wave.begin(), 2, 0.0f);
    // Counts back from the end: the last sample is multiplied by 0, the one before by 1/24, up to
    // 23/24.
    for (size_t i = 0; i < 24 && i < wave.size(); ++i)  // no click at the tail
        wave[wave.size() - 1 - i] *= i / 24.0f;
    return sample(name, wave, volume);
}

// A sine falling from 155 Hz toward 45 Hz, with a short burst of noise in the first 3 ms as the
// beater's click.
std::vector<float> drum_kick()
{
    std::vector<float> w(size_t(DRUM_RATE * 0.3f));
    Rng rng(11);
    float phase = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        float t = i / DRUM_RATE;
        // The phase is summed step by step because the frequency changes; computing sin(2 * PI * f
        // * t) from the current frequency would bend the pitch wrongly.
        phase += (45.0f + 110.0f * std::exp(-t / 0.035f)) / DRUM_RATE;
        float click = t < 0.003f ? rng.range(-0.4f, 0.4f) : 0.0f;
        // The last factor ramps up over the first millisecond, so the sound starts from zero.
        w[i] = (std::sin(2 * PI * phase) + click) * std::exp(-t / 0.12f) * std::min(1.0f, t / 0.001f);
    }
    return w;
}

// Two fixed tones for the drum's body, which die away faster (0.05 s) than the band-passed noise
// of the wires (0.08 s).
std::vector<float> drum_snare()
{
    std::vector<float> w(size_t(DRUM_RATE * 0.22f));
    Rng rng(12);
    // The filter carries its state from sample to sample, so it must live outside the loop.
    Svf f;
    for (size_t i = 0; i < w.size(); ++i) {
        float t = i / DRUM_RATE;
        f.run(rng.range(-1, 1), 3500.0f, 0.6f, DRUM_RATE);
        float tone = (std::sin(2 * PI * 185 * t) + 0.5f * std::sin(2 * PI * 330 * t)) * std::exp(-t / 0.05f);
        w[i] = 0.6f * tone + 1.2f * f.band * std::exp(-t / 0.08f);
    }
    return w;
}

// High-passed noise, used for both hats and the crash. `seconds` sets the length and `decay` the
// time constant: the closed hat's 0.06 s and 0.015 s leave exp(-4), about 2 percent, at the end,
// which drum() then fades out.
std::vector<float> drum_hat(float seconds, float decay, uint64_t seed, float cutoff)
{
    std::vector<float> w(size_t(DRUM_RATE * seconds));
    Rng rng(seed);
    Svf f;
    for (size_t i = 0; i < w.size(); ++i) {
        float t = i / DRUM_RATE;
        f.run(rng.range(-1, 1), cutoff, 0.8f, DRUM_RATE);
        w[i] = f.high * std::exp(-t / decay);
    }
    return w;
}

// Samples a looping waveform given per cycle: wave(cycle, x) with x in 0..1.
template <typename Wave>
std::vector<float> cycles(int length, int count, Wave wave)
{
    // x stops one step short of 1 (63/64 for a length of 64), so the next cycle's x = 0 follows
    // without a doubled sample and whole cycles loop cleanly.
    std::vector<float> w(size_t(length * count));
    for (int c = 0; c < count; ++c)
        for (int i = 0; i < length; ++i)
            w[size_t(c * length + i)] = wave(c, float(i) / length);
    return w;
}

// Sums sine harmonics at 1 / k^rolloff, so a larger rolloff sounds duller. The harmonic count must
// stay below half the samples per cycle: 10 fits the 32-sample waves, whose limit is 16. x may go
// past 1, as the pad does, since the sines repeat.
float saw(float x, int harmonics, float rolloff)
{
    float v = 0;
    for (int k = 1; k <= harmonics; ++k)
        v += std::sin(2 * PI * k * x) / std::pow(float(k), rolloff);
    return v;
}

// Band-limited pulse of the given duty cycle.
float pulse(float x, float duty, int harmonics)
{
    // The Fourier series of a pulse that is high from 0 to `duty`, without its constant term, so
    // no offset eats into the 8-bit range. Shifting by duty / 2 keeps the rising edge at x = 0
    // while the lead varies the width.
    float v = 0;
    for (int k = 1; k <= harmonics; ++k)
        v += std::sin(PI * k * duty) / k * std::cos(2 * PI * k * (x - duty / 2));
    return v;
}

// Offsets are in bytes, which equal samples because to_int8 makes one byte of each. Both must be
// even and stay inside the data, or write_mod refuses the sample.
ModSample looped(ModSample s, int loop_start, int loop_length)
{
    s.loop_start = loop_start;
    s.loop_length = loop_length;
    return s;
}

// Builds the bank in the order of enum Instrument. Sample numbers in a module count from 1, so the
// first entry is KICK = 1 and the last SAW = 11; a new instrument must take the same place in both
// lists.
std::vector<ModSample> instruments()
{
    std::vector<ModSample> bank;
    bank.push_back(drum("kick", drum_kick(), 64));
    bank.push_back(drum("snare", drum_snare(), 48));
    bank.push_back(drum("closed hat", drum_hat(0.06f, 0.015f, 13, 5000.0f), 28));
    bank.push_back(drum("open hat", drum_hat(0.35f, 0.11f, 14, 4500.0f), 26));
    bank.push_back(drum("crash", drum_hat(1.2f, 0.4f, 15, 3000.0f), 30));

    // Plucked bass: bright and loud at first, then a steady duller tone that loops.
    const int bass_cycles = 48;
    auto bass = cycles(64, bass_cycles + 2, [&](int c, float x) {
        // Age stops at 1 from cycle 48 on, so the two extra cycles are identical. They are the 128
        // bytes looped from offset 64 * 48 = 3072, and the loop has no seam.
        float age = std::min(c, bass_cycles) / float(bass_cycles);
        float v = 0;
        for (int k = 1; k <= 24; ++k)
            v += std::sin(2 * PI * k * x) / k * std::exp(-(k - 1) * (0.12f + 0.5f * age));
        return v * (0.55f + 0.45f * std::exp(-4.0f * age));
    });
    bank.push_back(looped(sample("bass", bass, 52, 1), 64 * bass_cycles, 128));

    // Square lead whose pulse width sweeps slowly for a chorus-like movement.
    auto lead = cycles(32, 128, [](int c, float x) {
        // The width goes from 0.5 at cycle 0 to 0.2 at cycle 64 and back to 0.5 at cycle 128. The
        // loop covers the whole sweep of 4096 samples, so it must keep a full period of this
        // cosine.
        float duty = 0.5f - 0.3f * (0.5f - 0.5f * std::cos(2 * PI * c / 128));
        return pulse(x, duty, 10);
    });
    bank.push_back(looped(sample("pwm lead", lead, 40, 1), 0, 32 * 128));

    // Three slightly detuned saws: 63, 64 and 65 cycles fit the loop exactly.
    std::vector<float> pad(2048);
    // 64 cycles in 2048 samples keep the 32 samples per cycle that base_note assumes. The other
    // two saws lie about 27 cents below and above, and their phase offsets stop all three from
    // starting together.
    for (size_t i = 0; i < pad.size(); ++i) {
        float x = float(i) / pad.size();
        pad[i] = saw(64 * x, 10, 1.3f) + saw(63 * x + 0.3f, 9, 1.3f) + saw(65 * x + 0.6f, 9, 1.3f);
    }
    bank.push_back(looped(sample("pad", pad, 30, 1), 0, 2048));

    // Bell: fundamental with quickly fading upper partials and a long ring.
    const int bell_cycles = 400;
    auto bell = cycles(16, bell_cycles, [](int c, float x) {
        float v = std::sin(2 * PI * x) + 0.35f * std::exp(-c / 60.0f) * std::sin(4 * PI * x) +
                  0.25f * std::exp(-c / 25.0f) * std::sin(6 * PI * x) + 0.15f * std::exp(-c / 12.0f) * std::sin(8 * PI * x);
        // The bell has no loop, so it must end near silence: the last 20 cycles fade down to 1/20,
        // on top of the slow decay.
        float fade = std::min(1.0f, (bell_cycles - c) / 20.0f);
        return v * std::exp(-c / 110.0f) * std::min(1.0f, (c + x) / 1.5f) * fade;
    });
    bank.push_back(sample("bell", bell, 44, 1));

    // Four equal cycles looped as a whole: the tone holds until another note or a volume of 0
    // stops it. The saw lead below works the same way.
    auto pluck = cycles(32, 4, [](int, float x) { return pulse(x, 0.25f, 10); });
    bank.push_back(looped(sample("chord pulse", pluck, 22, 1), 0, 128));

    auto bright = cycles(32, 4, [](int, float x) { return saw(x, 10, 1.0f); });
    bank.push_back(looped(sample("saw lead", bright, 36, 1), 0, 128));
    return bank;
}

// ---- Notation -------------------------------------------------------------------

const int ROWS_PER_BAR = 16;

// "a4", "c#5", "bb3" -> MIDI note number.
int parse_pitch(const std::string& name)
{
    static const int SEMITONES[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    // Only lower-case letters are accepted; parse_chord lowers its root before calling.
    if (name.empty() || name[0] < 'a' || name[0] > 'g')
        throw std::runtime_error("bad note " + name);
    int pitch = SEMITONES[name[0] - 'a'];
    size_t i = 1;
    // The accidental is looked for from the second character on, so "b4" is B while "bb4" is B
    // flat.
    if (i < name.size() && name[i] == '#')
        ++pitch, ++i;
    else if (i < name.size() && name[i] == 'b')
        --pitch, ++i;
    if (i >= name.size() || !std::isdigit(static_cast<unsigned char>(name[i])))
        throw std::runtime_error("bad note " + name);
    // The octave is one digit, and c4 is 60: "a4" gives 9 + 12 * 5 = 69, "bb3" gives 10 + 12 * 4 =
    // 58.
    return pitch + 12 * (name[i] - '0' + 1);
}

// A chord without an octave: root_above places it in the range each part wants.
struct Chord {
    int root;                    // pitch class, 0 = C
    std::vector<int> intervals;  // from the root, ascending
    int arpeggio;                // 0xy parameter: the two notes above the root
};

// "Am", "F", "E7", "Dm7", "Bbmaj7", "Asus4"
Chord parse_chord(const std::string& name)
{
    Chord c;
    // Borrows parse_pitch by adding an octave, which the remainder removes again: "Bb" becomes
    // "bb4", 70, and 70 % 12 = 10. The name must not be empty; progression() skips empty words.
    c.root = parse_pitch(std::string(1, char(std::tolower(name[0]))) + (name.size() > 1 && (name[1] == '#' || name[1] == 'b') ? name.substr(1, 1) : "") + "4") % 12;
    // The arpeggio effect has room for two notes besides the root, so the seventh chords below
    // give up the fifth: "7" uses 4 and 10 semitones, 0x4A.
    std::string quality = name.substr(name.size() > 1 && (name[1] == '#' || name[1] == 'b') ? 2 : 1);
    if (quality == "")
        c.intervals = {0, 4, 7}, c.arpeggio = 0x47;
    else if (quality == "m")
        c.intervals = {0, 3, 7}, c.arpeggio = 0x37;
    else if (quality == "7")
        c.intervals = {0, 4, 7, 10}, c.arpeggio = 0x4A;
    else if (quality == "m7")
        c.intervals = {0, 3, 7, 10}, c.arpeggio = 0x3A;
    else if (quality == "maj7")
        c.intervals = {0, 4, 7, 11}, c.arpeggio = 0x4B;
    else if (quality == "sus4")
        c.intervals = {0, 5, 7}, c.arpeggio = 0x57;
    else
        throw std::runtime_error("bad chord " + name);
    return c;
}

std::vector<Chord> progression(const char* text)
{
    std::vector<Chord> chords;
    std::string word;
    // The terminating zero is handled like a space, so the last chord is stored before the loop
    // ends. Repeated spaces do no harm.
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty())
                chords.push_back(parse_chord(word));
            word.clear();
            if (!*p)
                break;
        } else {
            word += *p;
        }
    }
    // The part writers index chords 0 to 3, one for each 16-row bar of a 64-row pattern.
    if (chords.size() != 4)
        throw std::runtime_error(std::string("a pattern holds four bars: ") + text);
    return chords;
}

// The lowest note of the chord's root at or above `floor`.
int root_above(const Chord& c, int floor) { return floor + ((c.root - floor) % 12 + 12) % 12; }

// Checks the row only, as rows come from counted note lengths; `ch` must already be below
// MOD_CHANNELS.
ModCell& cell(ModPattern& p, int row, int ch)
{
    if (row < 0 || row >= MOD_ROWS)
        throw std::runtime_error("row outside the pattern");
    return p.cells[row][ch];
}

void put_note(ModPattern& p, int row, int ch, int instrument, int midi)
{
    // Turns a MIDI note into a period index for this instrument: a4 on the lead is 69 - 48 = 21,
    // or A-2 with period 254. Going out of range throws, which makes make_music drop this tune and
    // go on with the next.
    int index = midi - base_note(instrument);
    if (index < 0 || index > 35)
        throw std::runtime_error("note outside the three octaves of an instrument");
    ModCell& c = cell(p, row, ch);
    c.note = index;
    c.sample = instrument;
}

// A cell holds one effect, so a second call on it replaces the first. The note and sample are left
// alone.
void put_effect(ModPattern& p, int row, int ch, int effect, int param)
{
    ModCell& c = cell(p, row, ch);
    c.effect = effect;
    c.param = param;
}

// Effect 0 with parameter 0 is also what an untouched ModCell holds, and it does nothing.
const int EFFECT_ARPEGGIO = 0x0;
const int EFFECT_VIBRATO = 0x4;
const int EFFECT_VOLUME = 0xC;
const int EFFECT_SPEED = 0xF;
const int EFFECT_PANNING = 0x8;

// Melody text: "a4/4 c5/2 r/2 e5/8~ | ...", pitch/length in rows, r a rest, ~ vibrato on a held note.
void melody(ModPattern& p, int ch, int instrument, int volume, const char* text)
{
    // Counts rows through the whole text. Bar signs are skipped without a check, so a bar with a
    // wrong length shifts everything after it.
    int row = 0;
    std::string token;
    auto flush = [&]() {
        if (token.empty() || token == "|")
            return;
        size_t slash = token.find('/');
        if (slash == std::string::npos)
            throw std::runtime_error("note without length: " + token);
        bool vibrato = token.back() == '~';
        // For "d5/12~" the slash is at 2 and the size is 6, so 6 - 2 - 1 - 1 = 2 characters, "12",
        // are read. Text that is not a number makes stoi throw, which make_music catches as well.
        int length = std::stoi(token.substr(slash + 1, token.size() - slash - 1 - (vibrato ? 1 : 0)));
        std::string name = token.substr(0, slash);
        if (name == "r") {
            // A looped instrument would sound through the rest, so its volume is set to 0. The
            // next note sets the volume again.
            put_effect(p, row, ch, EFFECT_VOLUME, 0);
        } else {
            put_note(p, row, ch, instrument, parse_pitch(name));
            put_effect(p, row, ch, EFFECT_VOLUME, volume);
            // The first row's effect slot holds the volume, so vibrato can only come later. It
            // starts three rows in: an 8-row note has it on its last five rows, and a note of
            // three rows or fewer gets none.
            if (vibrato)
                for (int r = row + 3; r < row + length; ++r)
                    put_effect(p, r, ch, EFFECT_VIBRATO, 0x52);
        }
        row += length;
    };
    for (const char* c = text;; ++c) {
        if (*c == ' ' || *c == '\0') {
            flush();
            token.clear();
            if (!*c)
                break;
        } else {
            token += *c;
        }
    }
    // Lengths may end early, leaving the last note to ring on, but may not add up to more than 64
    // rows.
    if (row > MOD_ROWS)
        throw std::runtime_error(std::string("melody longer than a pattern: ") + text);
}

// Drums, one string of 16 steps per bar: K kick, S snare, h closed hat, o open hat, C crash.
void drums(ModPattern& p, int ch, const char* const bars[4])
{
    for (int bar = 0; bar < 4; ++bar) {
        // Checked before the steps are read, so the loop below cannot run past the string.
        if (std::strlen(bars[bar]) != ROWS_PER_BAR)
            throw std::runtime_error(std::string("drum bar needs 16 steps: ") + bars[bar]);
        for (int step = 0; step < ROWS_PER_BAR; ++step) {
            int row = bar * ROWS_PER_BAR + step;
            switch (bars[bar][step]) {
            // A hit carries no volume effect and plays at its sample's own volume. With one
            // channel for all drums, each hit cuts off the one before.
            case 'K': put_note(p, row, ch, KICK, 60); break;
            case 'S': put_note(p, row, ch, SNARE, 60); break;
            case 'h': put_note(p, row, ch, HAT, 60); break;
            case 'o': put_note(p, row, ch, OPEN_HAT, 60); break;
            case 'C': put_note(p, row, ch, CRASH, 60); break;
            case '.': break;
            default: throw std::runtime_error("unknown drum");
            }
        }
    }
}

// Bass line over the chords, 16 steps a bar: R root, O octave, F fifth, . hold, - stop.
void bass(ModPattern& p, int ch, const std::vector<Chord>& chords, const char* steps)
{
    if (std::strlen(steps) != ROWS_PER_BAR)
        throw std::runtime_error("bass bar needs 16 steps");
    for (int bar = 0; bar < 4; ++bar) {
        // Keeps roots in 38..49: Am gives 45 and C gives 48. The octave above is at most 61, index
        // 25 for the bass, well inside its range.
        int root = root_above(chords[size_t(bar)], 38);  // D2 up to C#3
        for (int step = 0; step < ROWS_PER_BAR; ++step) {
            int row = bar * ROWS_PER_BAR + step;
            switch (steps[step]) {
            case 'R': put_note(p, row, ch, BASS, root); break;
            case 'O': put_note(p, row, ch, BASS, root + 12); break;
            case 'F': put_note(p, row, ch, BASS, root + 7); break;
            case '-': put_effect(p, row, ch, EFFECT_VOLUME, 0); break;
            // A hold leaves the cell empty. Unlike in drums(), an unknown letter also ends up here
            // and passes silently.
            default: break;
            }
        }
    }
}

// Chords on one channel with the arpeggio effect: x strikes the chord, . lets it ring, - stops it.
void arpeggio_chords(ModPattern& p, int ch, int instrument, const std::vector<Chord>& chords, const char* steps, int floor)
{
    if (std::strlen(steps) != ROWS_PER_BAR)
        throw std::runtime_error("chord bar needs 16 steps");
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& c = chords[size_t(bar)];
        // Reset in every bar, so a chord held over the bar line stops arpeggiating until the next
        // x.
        bool ringing = false;
        for (int step = 0; step < ROWS_PER_BAR; ++step) {
            int row = bar * ROWS_PER_BAR + step;
            if (steps[step] == 'x') {
                // put_note checks the root alone, not the notes the effect adds. With a floor of
                // 55 the root is at most 66, index 18 for these instruments, and 11 semitones more
                // reach 29, still below 36.
                put_note(p, row, ch, instrument, root_above(c, floor));
                ringing = true;
            } else if (steps[step] == '-') {
                put_effect(p, row, ch, EFFECT_VOLUME, 0);
                ringing = false;
                continue;
            }
            // The effect works only on rows that carry it, so it is repeated on every row while
            // the chord rings; otherwise the bare root would be heard.
            if (ringing)
                put_effect(p, row, ch, EFFECT_ARPEGGIO, c.arpeggio);
        }
    }
}

// Broken chords: digits pick chord tones counted upward from the root (0 root, 1 next tone, ...).
void broken_chords(ModPattern& p, int ch, int instrument, int volume, const std::vector<Chord>& chords, const char* steps, int floor)
{
    if (std::strlen(steps) != ROWS_PER_BAR)
        throw std::runtime_error("broken chord bar needs 16 steps");
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& c = chords[size_t(bar)];
        int root = root_above(c, floor);
        int n = int(c.intervals.size());
        for (int step = 0; step < ROWS_PER_BAR; ++step) {
            char s = steps[step];
            if (s >= '0' && s <= '9') {
                int k = s - '0';
                // Digits past the last chord tone continue an octave higher. For Dm7 above 60 the
                // root is 62 and digits 0 to 4 give 62, 65, 69, 72, 74; for a triad digit 3 is
                // already the upper root.
                put_note(p, bar * ROWS_PER_BAR + step, ch, instrument, root + c.intervals[size_t(k % n)] + 12 * (k / n));
                put_effect(p, bar * ROWS_PER_BAR + step, ch, EFFECT_VOLUME, volume);
            }
        }
    }
}

// Tempo on the first row, and each channel panned toward the middle: the player's
// default hard left/right split sounds odd with drums and bass on one side.
void song_start(ModPattern& p, int bpm, const int pans[4])
{
    // Call this after the parts are written and before the patterns are copied into the song: it
    // replaces effects in row 0, such as the harmony's arpeggio or volume. From 32 up, effect F
    // sets the tempo and not the ticks per row; at the default six ticks, four rows make a beat.
    put_effect(p, 0, 0, EFFECT_SPEED, bpm);
    // The tempo has taken channel 0's effect slot in row 0, so its panning waits one row.
    put_effect(p, 1, 0, EFFECT_PANNING, pans[0]);
    for (int ch = 1; ch < MOD_CHANNELS; ++ch)
        put_effect(p, 0, ch, EFFECT_PANNING, pans[ch]);
}

// ---- The tunes ------------------------------------------------------------------

enum Channel { DRUMS = 0, BASSLINE = 1, TUNE = 2, HARMONY = 3 };

// "Skerrow": the main theme, A minor, 125 beats a minute.
ModSong skerrow_theme()
{
    ModSong song;
    song.title = "Skerrow";
    // Each song carries the full bank, so the Instrument numbers hold in all three.
    song.samples = instruments();
    auto verse = progression("Am F C G");
    auto chorus = progression("F G Em Am");
    auto chorus_end = progression("F G E7 Am");
    auto bridge = progression("Dm Am F E");
    const char* intro_drums[4] = {"K.......K.......", "K.......K.......", "K...h...K...h...", "K...h...K.h.S.SS"};
    const char* main_drums[4] = {"C.h.S.h.K.K.S.h.", "K.h.S.h.K.K.S.h.", "K.h.S.h.K.K.S.h.", "K.h.S.h.K.S.SSSS"};
    const char* chorus_drums[4] = {"C.h.S.hKK.h.S.h.", "K.h.S.hKK.h.S.h.", "K.h.S.hKK.h.S.h.", "K.h.S.hKK.S.S.SS"};
    const char* bridge_drums[4] = {"C...............", "K.......S.......", "K.......S.......", "K.......S...S.S."};

    ModPattern intro, verse_a, verse_b, chorus_a, chorus_b, bridge_p;
    drums(intro, DRUMS, intro_drums);
    bass(intro, BASSLINE, verse, "R.R.O.R.R.R.O.R.");
    arpeggio_chords(intro, HARMONY, PLUCK, verse, "x.x.x.x.x.x.x.x.", 55);

    // Both verses share their backing and differ only in the melody.
    for (ModPattern* p : {&verse_a, &verse_b}) {
        drums(*p, DRUMS, main_drums);
        bass(*p, BASSLINE, verse, "R.R.O.R.R.R.O.R.");
        arpeggio_chords(*p, HARMONY, PLUCK, verse, "x.x.x.x.x.x.x.x.", 55);
    }
    melody(verse_a, TUNE, LEAD, 40, "a4/4 c5/2 e5/4 d5/2 c5/2 b4/2 | a4/6 c5/2 f5/4 e5/4 | e5/4 g5/4 e5/2 d5/2 c5/4 | d5/6 b4/2 g4/4 r/4");
    melody(verse_b, TUNE, LEAD, 40, "a4/4 c5/2 e5/4 d5/2 c5/2 b4/2 | a4/6 c5/2 f5/4 a5/4 | g5/4 e5/4 c5/2 d5/2 e5/4 | d5/12~ r/4");

    drums(chorus_a, DRUMS, chorus_drums);
    bass(chorus_a, BASSLINE, chorus, "R.RRO.R.R.RRO.R.");
    arpeggio_chords(chorus_a, HARMONY, PAD, chorus, "x.......x.......", 55);
    // The b5 here is MIDI 83, index 35, the highest note the lead can play.
    melody(chorus_a, TUNE, LEAD, 44, "f5/4 e5/2 f5/2 a5/4 g5/4 | g5/4 f5/2 e5/2 d5/4 b4/4 | e5/4 d5/2 e5/2 g5/4 b5/4 | a5/12~ r/4");
    drums(chorus_b, DRUMS, chorus_drums);
    bass(chorus_b, BASSLINE, chorus_end, "R.RRO.R.R.RRO.R.");
    arpeggio_chords(chorus_b, HARMONY, PAD, chorus_end, "x.......x.......", 55);
    melody(chorus_b, TUNE, LEAD, 44, "f5/4 e5/2 f5/2 a5/4 g5/4 | g5/4 f5/2 e5/2 d5/4 g5/4 | g#5/6 e5/2 b4/4 d5/4 | c5/4 b4/2 c5/2 a4/8");

    drums(bridge_p, DRUMS, bridge_drums);
    bass(bridge_p, BASSLINE, bridge, "R.......F.......");
    arpeggio_chords(bridge_p, HARMONY, PAD, bridge, "x...............", 55);
    // This line climbs to f6, MIDI 89. The bell starts an octave higher and has it at index 29; on
    // the lead it would be 41 and throw.
    melody(bridge_p, TUNE, BELL, 44,
           "d5/2 f5/2 a5/2 d6/2 a5/4 f5/4 | e5/2 a5/2 c6/2 e6/2 c6/4 a5/4 | f5/2 a5/2 c6/2 f6/2 e6/4 c6/4 | b5/2 g#5/2 e5/2 b5/2 g#5/8");

    const int pans[4] = {0x78, 0x88, 0xA0, 0x60};
    song_start(intro, 125, pans);
    // The patterns are copied, so later changes to the locals would not reach the song. Their
    // places in this list are the numbers used in the order below.
    song.patterns = {intro, verse_a, verse_b, chorus_a, chorus_b, bridge_p};
    song.order = {0, 1, 2, 3, 4, 5, 1, 3, 4};
    return song;
}

// "Drift": slow and dreamy, D minor, 100 beats a minute, a bell rippling under a soft lead.
ModSong drift()
{
    ModSong song;
    song.title = "Drift";
    song.samples = instruments();
    auto home = progression("Dm7 Bbmaj7 Gm7 A7");
    auto turn = progression("F C Gm7 A7");
    auto last = progression("Dm7 Bbmaj7 Gm7 Dm");
    // Up and down over five tones. On the four-note chords digit 4 is the upper root; on the
    // triads F, C and the closing Dm it is the third above that.
    const char* ripple = "0.1.2.3.4.3.2.1.";
    const char* soft_drums[4] = {"K.....h.S.K...h.", "K.....h.S.K...h.", "K.....h.S.K...h.", "K.....h.S.K.S.h."};
    const char* sparse_drums[4] = {"C...............", "................", "K...............", "K.......K......."};

    ModPattern intro, theme_a, theme_b, bridge_p, outro;
    drums(intro, DRUMS, sparse_drums);
    bass(intro, BASSLINE, home, "R.......R...F...");
    broken_chords(intro, HARMONY, BELL, 36, home, ripple, 60);

    for (ModPattern* p : {&theme_a, &theme_b}) {
        drums(*p, DRUMS, soft_drums);
        bass(*p, BASSLINE, home, "R.......R...F...");
        broken_chords(*p, HARMONY, BELL, 30, home, ripple, 60);
    }
    melody(theme_a, TUNE, LEAD, 34, "f5/6 e5/2 d5/4 a4/4 | d5/6 c5/2 bb4/4 f4/4 | g4/4 bb4/4 d5/4 f5/4 | e5/12~ c#5/4");
    melody(theme_b, TUNE, LEAD, 34, "f5/6 e5/2 d5/4 a5/4 | a5/6 g5/2 f5/4 d5/4 | bb4/4 d5/4 g5/4 f5/4 | e5/8~ c#5/4 e5/4");

    drums(bridge_p, DRUMS, soft_drums);
    bass(bridge_p, BASSLINE, turn, "R.......O...F...");
    broken_chords(bridge_p, HARMONY, BELL, 30, turn, ripple, 60);
    melody(bridge_p, TUNE, PAD, 30, "a5/8~ g5/4 f5/4 | e5/8~ d5/4 c5/4 | d5/4 bb4/4 g4/4 bb4/4 | a4/16~");

    drums(outro, DRUMS, sparse_drums);
    bass(outro, BASSLINE, last, "R...............");
    broken_chords(outro, HARMONY, BELL, 36, last, ripple, 60);
    // The pad loops forever, so the closing rest is what silences it.
    melody(outro, TUNE, PAD, 24, "d5/16~ | d5/16~ | bb4/16~ | a4/12~ r/4");

    const int pans[4] = {0x80, 0x80, 0x68, 0x98};
    song_start(intro, 100, pans);
    song.patterns = {intro, theme_a, theme_b, bridge_p, outro};
    // Patterns 1 to 3 play twice. The highest entry is 4, so write_mod stores all five patterns.
    song.order = {0, 1, 2, 3, 1, 2, 3, 4};
    return song;
}

// "Rush": fast and driving, E minor, 150 beats a minute, for the adrenaline of a deep dig.
ModSong rush()
{
    ModSong song;
    song.title = "Rush";
    song.samples = instruments();
    auto verse = progression("Em C D B7");
    // Em is written twice because progression() insists on four bars.
    auto chorus = progression("C D Em Em");
    auto chorus_end = progression("C D B7 B7");
    const char* drive = "R.R.R.R.R.R.O.R.";
    const char* intro_drums[4] = {"K...K...K...K...", "K...K...K...K...", "K...K...K...K...", "K...K...S.S.SSSS"};
    const char* main_drums[4] = {"C.h.S.hKK.h.S.h.", "K.h.S.hKK.h.S.h.", "K.h.S.hKK.h.S.h.", "K.h.S.hKK.S.SSSS"};
    const char* chorus_drums[4] = {"C.hKS.hKK.hKS.hK", "K.hKS.hKK.hKS.hK", "K.hKS.hKK.hKS.hK", "K.hKS.hKS.S.SSSS"};
    const char* break_drums[4] = {"K.......K.......", "K.......K.......", "K.......K.......", "K...K...K.K.KKKK"};

    ModPattern intro, verse_a, verse_b, chorus_a, chorus_b, breakdown;
    drums(intro, DRUMS, intro_drums);
    // The intro leaves the tune and harmony channels empty apart from the panning that song_start
    // adds.
    bass(intro, BASSLINE, verse, drive);
    for (ModPattern* p : {&verse_a, &verse_b}) {
        drums(*p, DRUMS, main_drums);
        bass(*p, BASSLINE, verse, drive);
        arpeggio_chords(*p, HARMONY, PLUCK, verse, "x...x...x...x...", 55);
    }
    melody(verse_a, TUNE, SAW, 36, "e5/2 e5/2 g5/2 e5/2 b5/4 a5/2 g5/2 | g5/2 g5/2 e5/2 g5/2 a5/4 g5/2 e5/2 | f#5/2 f#5/2 d5/2 f#5/2 a5/4 f#5/2 d5/2 | d#5/4 f#5/4 b5/4 a5/4");
    melody(verse_b, TUNE, SAW, 36, "e5/2 e5/2 g5/2 e5/2 b5/4 a5/2 g5/2 | g5/2 g5/2 e5/2 g5/2 a5/4 b5/2 a5/2 | a5/2 f#5/2 d5/2 f#5/2 a5/2 b5/2 a5/2 f#5/2 | f#5/8~ d#5/4 b4/4");

    drums(chorus_a, DRUMS, chorus_drums);
    bass(chorus_a, BASSLINE, chorus, "R.RRO.R.R.RRO.R.");
    arpeggio_chords(chorus_a, HARMONY, PLUCK, chorus, "x.x.x.x.x.x.x.x.", 55);
    melody(chorus_a, TUNE, LEAD, 44, "e5/6 g5/6 e5/4 | f#5/6 a5/6 f#5/4 | g5/4 f#5/4 e5/4 d5/4 | e5/12~ r/4");
    drums(chorus_b, DRUMS, chorus_drums);
    bass(chorus_b, BASSLINE, chorus_end, "R.RRO.R.R.RRO.R.");
    arpeggio_chords(chorus_b, HARMONY, PLUCK, chorus_end, "x.x.x.x.x.x.x.x.", 55);
    melody(chorus_b, TUNE, LEAD, 44, "e5/6 g5/6 e5/4 | f#5/6 a5/6 b5/4 | b5/4 a5/4 f#5/4 d#5/4 | b4/12~ r/4");

    drums(breakdown, DRUMS, break_drums);
    bass(breakdown, BASSLINE, verse, "R...R...R...R...");
    arpeggio_chords(breakdown, HARMONY, PAD, verse, "x...............", 55);
    // The tune channel carries bell arpeggios here instead of a melody. Over Em the root is 64
    // itself, and the digits 0, 1, 2, 4 give 64, 67, 71, 79.
    broken_chords(breakdown, TUNE, BELL, 40, verse, "0.1.2.4.0.1.2.4.", 64);

    const int pans[4] = {0x80, 0x78, 0x98, 0x60};
    song_start(intro, 150, pans);
    song.patterns = {intro, verse_a, verse_b, chorus_a, chorus_b, breakdown};
    song.order = {0, 1, 2, 3, 4, 5, 1, 2, 3, 4};
    return song;
}

}  // namespace

// Composes and writes each tune on its own, so one failure does not stop the others, and returns
// how many failed. The "music" folder must exist already; main() creates it.
int make_music(const std::string& media_dir)
{
    struct Tune {
        const char* file;
        ModSong (*compose)();
    };
    const Tune tunes[] = {{"skerrow.mod", skerrow_theme}, {"drift.mod", drift}, {"rush.mod", rush}};
    int failures = 0;
    for (const Tune& t : tunes) {
        try {
            // A refused layout or failed save counts through the returned false, an error in the
            // notation through the handler below, so a tune is counted once at most.
            failures += !write_mod(media_dir + "/music/" + t.file, t.compose());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mediagen: %s: %s\n", t.file, e.what());
            ++failures;
        }
    }
    return failures;
}
