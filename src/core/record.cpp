// Loading, saving and range-checking the game record.
#include "core/record.h"

#include <cstdio>
#include <cstring>

#include "core/files.h"

const char* const SETTINGS_FILE = "Skerrow.cfg";
GameRecord record;

namespace {

struct Writer {
    uint8_t* p;
    void i32(int32_t v) { put_le32(p, (uint32_t)v); p += 4; }
    void i16(int16_t v) { put_le16(p, (uint16_t)v); p += 2; }
    void bytes(const void* b, int n) { memcpy(p, b, n); p += n; }
};

struct Reader {
    const uint8_t* p;
    int32_t i32() { int32_t v = (int32_t)get_le32(p); p += 4; return v; }
    int16_t i16() { int16_t v = (int16_t)get_le16(p); p += 2; return v; }
    void bytes(void* b, int n) { memcpy(b, p, n); p += n; }
};

int32_t clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void record_encode(const GameRecord& r, uint8_t out[RECORD_BYTES]) {
    Writer w{out};
    w.i32(r.lines_climbed); w.i32(r.stage); w.i32(r.countdown); w.i32(r.lives);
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
    for (int& v : r.reserved) v = d.i32();
    r.score = d.i32(); r.mode = d.i32();
    r.flame_colours = d.i16(); r.ship_colour = (uint16_t)d.i16();
    r.skill = d.i32();
    r.sfx_volume = d.i16(); r.music_volume = d.i16();
    r.play_mode = d.i32(); r.record_slot = d.i32(); r.max_speed = d.i32();
    d.bytes(r.player_name, sizeof r.player_name);
    r.particle_gravity_x = d.i32(); r.particle_gravity_y = d.i32();
    r.ship_gravity_x = d.i32(); r.ship_gravity_y = d.i32(); r.tuning_spare = d.i32();
    r.blast_enabled = d.i32(); r.blast_stock = d.i32();
}

void record_set_defaults() {
    record = GameRecord{};
    record.music_volume = 64;
    record.sfx_volume = 64;
    record.max_speed = to_fixed(1.5f);
    record.particle_gravity_x = DEFAULT_PARTICLE_GRAVITY_X;
    record.particle_gravity_y = DEFAULT_PARTICLE_GRAVITY_Y;
    record.ship_gravity_x = DEFAULT_SHIP_GRAVITY_X;
    record.ship_gravity_y = DEFAULT_SHIP_GRAVITY_Y;
    record.tuning_spare = DEFAULT_TUNING_SPARE;
}

void record_clamp_ranges() {
    record.sfx_volume = (int16_t)clamp32(record.sfx_volume, 0, 128);
    record.music_volume = (int16_t)clamp32(record.music_volume, 0, 128);
    record.record_slot = clamp32(record.record_slot, 0, 9);
    record.skill = clamp32(record.skill, SKILL_EASY, SKILL_HARD);
    record.flame_colours = (int16_t)clamp32(record.flame_colours, 0, 7);
    // The name is shown and copied as text: keep it terminated.
    record.player_name[sizeof record.player_name - 1] = '\0';
}

void load_settings() {
    // A FIFO, a folder or a link out of the game folder reads as no settings.
    FILE* f = open_player_file(SETTINGS_FILE);
    if (!f) {
        record_set_defaults();
        return;
    }
    uint8_t image[RECORD_BYTES] = {};
    size_t got = fread(image, 1, RECORD_BYTES, f);
    (void)got;  // a short file fills only the start; the rest stays zero
    fclose(f);
    record_decode(image, record);
    record_clamp_ranges();
}

int save_settings() {
    uint8_t image[RECORD_BYTES];
    record_encode(record, image);
    return write_file_atomic(SETTINGS_FILE, image, RECORD_BYTES);
}
