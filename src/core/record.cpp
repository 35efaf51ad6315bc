// Loading, saving and range-checking the game record.
#include "core/record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/files.h"

// Keeps the global record of settings and game values and converts it to and from a fixed 100-byte
// image. Loading sets the defaults, encodes them, reads the file over that image, decodes the
// result and then replaces settings out of range. Saving encodes the record and hands the image to
// an atomic write. The image has no tags or version, so encoder and decoder must visit the same
// fields in the same order and widths.
const char* const SETTINGS_FILE = "Skerrow.cfg";
GameRecord record;

namespace {

// Writes at p and moves it on by the size written. It does not check the room left: the calls in
// record_encode must add up to exactly RECORD_BYTES.
struct Writer {
    uint8_t* p;
    void i32(int32_t v) { put_le32(p, (uint32_t)v); p += 4; }
    void i16(int16_t v) { put_le16(p, (uint16_t)v); p += 2; }
    void bytes(const void* b, int n) { memcpy(p, b, n); p += n; }
};

struct Reader {
    const uint8_t* p;
    // The cast restores the sign: bytes FE FF FF FF read as -2.
    int32_t i32() { int32_t v = (int32_t)get_le32(p); p += 4; return v; }
    int16_t i16() { int16_t v = (int16_t)get_le16(p); p += 2; return v; }
    void bytes(void* b, int n) { memcpy(b, p, n); p += n; }
};

int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The largest gravity a tuning may have, in either direction: half a pixel per
// frame squared, ten times the standard ship's.
const Fixed16 TUNING_GRAVITY_LIMIT = 32768;

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// A name the on-screen keyboard can type: at most 8 of its letters.
bool typed_name(const char (&name)[12]) {
    // Stops at the array's end, so a name without a terminator counts as 12 and fails the length
    // test instead of being read past. An empty name passes.
    size_t length = 0;
    while (length < sizeof name && name[length]) length++;
    if (length > 8) return false;
    for (size_t i = 0; i < length; i++) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || c == '-' || c == ' ')) return false;
    }
    return true;
}

// Something falls and nothing falls faster than a game can be played in.
bool playable_gravity(Fixed16 x, Fixed16 y) {
    // x may pull either way or be 0, but y must be at least 1. Both limits are inclusive: 32768
    // passes, 32769 does not.
    return in_range(x, -TUNING_GRAVITY_LIMIT, TUNING_GRAVITY_LIMIT) && in_range(y, 1, TUNING_GRAVITY_LIMIT);
}

void add_word(std::string& list, const char* word) {
    if (!list.empty()) list += ", ";
    list += word;
}

}  // namespace

// Offsets follow from the order alone: skill starts at byte 40, the name at 60, the tuning at 72.
// Inserting or widening a field shifts those after it, and existing files would decode wrongly.
void record_encode(const GameRecord& r, uint8_t out[RECORD_BYTES]) {
    Writer w{out};
    w.i32(r.lines_climbed); w.i32(r.stage); w.i32(r.countdown); w.i32(r.lives);
    w.i32(r.ghosts_off);
    for (int v : r.reserved) w.i32(v);
    w.i32(r.score); w.i32(r.mode);
    w.i16(r.flame_colours); w.i16((int16_t)r.ship_colour);
    w.i32(r.skill);
    w.i16(r.sfx_volume); w.i16(r.music_volume);
    w.i32(r.play_mode); w.i32(r.record_slot); w.i32(r.max_speed);
    w.bytes(r.player_name, sizeof r.player_name);
    w.i32(r.particle_gravity_x); w.i32(r.particle_gravity_y);
    w.i32(r.ship_gravity_x); w.i32(r.ship_gravity_y); w.i32(r.tuning_spare);
    w.i32(r.blast_enabled); w.i32(r.blast_stock);
}

void record_decode(const uint8_t in[RECORD_BYTES], GameRecord& r) {
    Reader d{in};
    r.lines_climbed = d.i32(); r.stage = d.i32(); r.countdown = d.i32(); r.lives = d.i32();
    r.ghosts_off = d.i32();
    for (int& v : r.reserved) v = d.i32();
    r.score = d.i32(); r.mode = d.i32();
    // The trip through int16_t keeps the colour's bits: 0xF800 reads as -2048 and the cast makes
    // it 0xF800 again.
    r.flame_colours = d.i16(); r.ship_colour = (uint16_t)d.i16();
    r.skill = d.i32();
    r.sfx_volume = d.i16(); r.music_volume = d.i16();
    r.play_mode = d.i32(); r.record_slot = d.i32(); r.max_speed = d.i32();
    d.bytes(r.player_name, sizeof r.player_name);
    r.particle_gravity_x = d.i32(); r.particle_gravity_y = d.i32();
    r.ship_gravity_x = d.i32(); r.ship_gravity_y = d.i32(); r.tuning_spare = d.i32();
    r.blast_enabled = d.i32(); r.blast_stock = d.i32();
}

GameRecord default_record() {
    GameRecord r{};
    r.music_volume = 64;
    r.sfx_volume = 64;
    r.max_speed = to_fixed(1.5f);
    r.particle_gravity_x = DEFAULT_PARTICLE_GRAVITY_X;
    r.particle_gravity_y = DEFAULT_PARTICLE_GRAVITY_Y;
    r.ship_gravity_x = DEFAULT_SHIP_GRAVITY_X;
    r.ship_gravity_y = DEFAULT_SHIP_GRAVITY_Y;
    r.tuning_spare = DEFAULT_TUNING_SPARE;
    return r;
}

void record_set_defaults() { record = default_record(); }

// Settings are judged one by one, so good ones survive beside bad ones. A sound volume of 200 and
// the name "bob" become 64 and an empty name, and the result is "sound volume, name".
std::string record_replace_unsettable() {
    const GameRecord defaults = default_record();
    std::string replaced;
    if (!in_range(record.skill, SKILL_EASY, SKILL_HARD)) {
        record.skill = defaults.skill;
        add_word(replaced, "skill");
    }
    if (!in_range(record.sfx_volume, 0, 128)) {
        record.sfx_volume = defaults.sfx_volume;
        add_word(replaced, "sound volume");
    }
    if (!in_range(record.music_volume, 0, 128)) {
        record.music_volume = defaults.music_volume;
        add_word(replaced, "music volume");
    }
    if (!in_range(record.record_slot, 0, 9)) {
        record.record_slot = defaults.record_slot;
        add_word(replaced, "replay slot");
    }
    if (!typed_name(record.player_name)) {
        memset(record.player_name, 0, sizeof record.player_name);
        add_word(replaced, "name");
    }
    if (!playable_gravity(record.particle_gravity_x, record.particle_gravity_y) ||
        !playable_gravity(record.ship_gravity_x, record.ship_gravity_y)) {
        // One bad pair resets both: a particle gravity y of 0 also discards a custom ship gravity.
        record_set_default_tuning();
        add_word(replaced, "gravity");
    }
    // Values of the last game, set afresh when the next one starts.
    record.flame_colours = (int16_t)clamp32(record.flame_colours, 0, 7);
    // Neither this nor the clamp above adds a word, so load_settings stays silent about them.
    if (record.max_speed <= 0) record.max_speed = defaults.max_speed;
    return replaced;
}

bool record_default_tuning() {
    return record.particle_gravity_x == DEFAULT_PARTICLE_GRAVITY_X &&
           record.particle_gravity_y == DEFAULT_PARTICLE_GRAVITY_Y && record.ship_gravity_x == DEFAULT_SHIP_GRAVITY_X &&
           record.ship_gravity_y == DEFAULT_SHIP_GRAVITY_Y && record.tuning_spare == DEFAULT_TUNING_SPARE;
}

void record_set_default_tuning() {
    const GameRecord defaults = default_record();
    record.particle_gravity_x = defaults.particle_gravity_x;
    record.particle_gravity_y = defaults.particle_gravity_y;
    record.ship_gravity_x = defaults.ship_gravity_x;
    record.ship_gravity_y = defaults.ship_gravity_y;
    record.tuning_spare = defaults.tuning_spare;
}

std::string load_settings() {
    // Done first, so that each early return below leaves a complete record.
    record_set_defaults();
    // A FIFO, a folder or a link out of the game folder reads as no settings.
    FILE* f = open_player_file(SETTINGS_FILE);
    if (!f) return "";
    // Older and shorter files hold fewer fields: the rest keep their defaults.
    uint8_t image[RECORD_BYTES];
    // The defaults fill the image before the read: a 72-byte file replaces everything up to the
    // name, and the tuning and blast values stay default.
    record_encode(record, image);
    const size_t got = fread(image, 1, RECORD_BYTES, f);
    fclose(f);
    if (got == 0) return "";
    record_decode(image, record);
    // Only the record in memory is mended; the file keeps the bad value, and is reported again at
    // the next load, until a save replaces it.
    const std::string replaced = record_replace_unsettable();
    if (replaced.empty()) return "";
    const std::string line = std::string(SETTINGS_FILE) + ": " + replaced + " reset (not a value the game sets)";
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
    fflush(stderr);
    return line;
}

// Writes the full 100 bytes even when a shorter file was loaded, and does no range check of its
// own.
int save_settings() {
    uint8_t image[RECORD_BYTES];
    record_encode(record, image);
    return write_file_atomic(SETTINGS_FILE, image, RECORD_BYTES);
}
