// The game record: settings and current-game values, saved whole as "Skerrow.cfg".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "core/types.h"

const int RECORD_BYTES = 100;
extern const char* const SETTINGS_FILE;

struct GameRecord {
    int32_t lines_climbed;
    int32_t stage;
    int32_t countdown;
    int32_t lives;
    // Once spare in every file: 1 turns the daily climb's ghosts off, so a
    // file of an older version, with 0 here, keeps them on.
    int32_t ghosts_off;
    int32_t reserved[2];
    int32_t score;
    int32_t mode;
    int16_t flame_colours;
    uint16_t ship_colour;  // screen pixel value
    int32_t skill;
    int16_t sfx_volume;
    int16_t music_volume;
    int32_t play_mode;
    int32_t record_slot;
    Fixed16 max_speed;
    char player_name[12];
    Fixed16 particle_gravity_x;
    Fixed16 particle_gravity_y;
    Fixed16 ship_gravity_x;
    Fixed16 ship_gravity_y;
    Fixed16 tuning_spare;
    int32_t blast_enabled;
    int32_t blast_stock;
};

extern GameRecord record;

// The tuning values of a first run: the standard game.
const Fixed16 DEFAULT_PARTICLE_GRAVITY_X = 0;
const Fixed16 DEFAULT_PARTICLE_GRAVITY_Y = 2621;
const Fixed16 DEFAULT_SHIP_GRAVITY_X = 0;
const Fixed16 DEFAULT_SHIP_GRAVITY_Y = 3276;
const Fixed16 DEFAULT_TUNING_SPARE = 0;

// Little-endian image of the record, field by field (independent of struct layout).
void record_encode(const GameRecord& r, uint8_t out[RECORD_BYTES]);
void record_decode(const uint8_t in[RECORD_BYTES], GameRecord& r);

// The record of a first run: zero but for the defaults.
GameRecord default_record();
// Zero the record and apply the defaults of a first run.
void record_set_defaults();
// Load "Skerrow.cfg": defaults when missing; fields past the end of a short
// file keep their defaults. A value the game's menus could never set is
// replaced by its default; the line saying which goes to stderr and is
// returned (empty when nothing was replaced).
std::string load_settings();
// Save "Skerrow.cfg" through a temporary file, so a crash never leaves it short.
// Returns 1 when written; otherwise 0 with errno set.
int save_settings();
// Replaces the settings no menu could have set by their defaults (a gravity
// nothing could be played with resets the whole tuning); returns the names
// of those replaced, comma-separated.
std::string record_replace_unsettable();
// The five tuning values are the standard game's.
bool record_default_tuning();
void record_set_default_tuning();

// Little-endian helpers shared by the file formats.
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}
inline void put_le16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline uint32_t get_le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint16_t get_le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
