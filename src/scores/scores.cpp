// High score tables: reading entries from their replay headers and entering new games.
#include "scores/scores.h"

#include <cstdio>
#include <cstring>

#include "core/record.h"
#include "replay/replay.h"

const char* const SCORE_FOLDER = "HiScore/";
const char* const SCORE_TEMP_PATH = "HiScore/entry.tmp";
ScoreTable score_table;
int32_t score_page = 0;
int32_t new_entry_row = 0;

namespace {

// By score_page: variant prefix, then skill letter.
const char* const TABLE_KEYS[SCORE_TABLE_COUNT] = {"cle", "clh", "are", "arh", "ade", "adh"};
const int REPLAY_SLOT_PATH_BYTES = 32;
const int COPY_CHUNK_BYTES = 4096;

void set_empty(ScoreEntry& e) {
    e.score = 0;
    e.lines = 0;
    memset(e.name, 0, sizeof e.name);
    strcpy(e.name, "EMPTY");
}

void entry_path(char* out, int n) {
    char name[SCORE_ENTRY_NAME_BYTES];
    name[0] = '\0';
    score_entry_name(name, n);
    snprintf(out, SCORE_ENTRY_PATH_BYTES, "%s%s", SCORE_FOLDER, name);
}

}  // namespace

char* score_entry_name(char* buffer, int n) {
    if (score_page < 0 || score_page >= SCORE_TABLE_COUNT) return buffer;
    snprintf(buffer, SCORE_ENTRY_NAME_BYTES, "%s%02d", TABLE_KEYS[score_page], n);
    return buffer;
}

void read_score_entry(const char* path, int row) {
    if (row < 0 || row >= SCORE_TABLE_ROWS) return;
    ScoreEntry& e = score_table.rows[row];
    FILE* f = fopen(path, "rb");
    if (!f) {
        set_empty(e);
        return;
    }
    ReplayHeader h;
    int whole = replay_read_header(f, h);
    fclose(f);
    if (!whole) {
        // A broken entry shows as an empty place rather than the last table's values.
        set_empty(e);
        return;
    }
    e.score = h.final_score;
    e.lines = h.final_lines;
    memset(e.name, 0, sizeof e.name);
    memcpy(e.name, h.name, REPLAY_NAME_BYTES);
    // Bytes after the name's terminator are whatever the recording player's record held.
    size_t length = strlen(e.name);
    memset(e.name + length, 0, sizeof e.name - length);
}

void load_score_table() {
    for (int n = 1; n <= SCORE_TABLE_ROWS; n++) {
        char path[SCORE_ENTRY_PATH_BYTES];
        entry_path(path, n);
        read_score_entry(path, n - 1);
    }
}

int copy_file(const char* source, const char* destination) {
    FILE* in = fopen(source, "rb");
    if (!in) return 0;
    FILE* out = fopen(destination, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    uint8_t chunk[COPY_CHUNK_BYTES];
    bool ok = true;
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (fwrite(chunk, 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    if (ferror(in)) ok = false;
    fclose(in);
    if (fflush(out) != 0) ok = false;
    if (fclose(out) != 0) ok = false;
    if (!ok) remove(destination);
    return ok ? 1 : 0;
}

int enter_high_score() {
    if (record.mode < MODE_CLASSIC || record.mode > MODE_ADRENALINE) return 0;
    if (record.skill < SKILL_EASY || record.skill > SKILL_HARD) return 0;
    score_page = (record.mode - MODE_CLASSIC) * 2 + record.skill;

    char paths[SCORE_TABLE_ROWS + 1][SCORE_ENTRY_PATH_BYTES];
    for (int n = 1; n <= SCORE_TABLE_ROWS; n++) entry_path(paths[n], n);

    // A new score must beat a stored one: on equal scores the older entry stays above.
    int place = 0;
    bool broken = false;
    for (int p = 1; p <= SCORE_TABLE_ROWS && !place; p++) {
        FILE* f = fopen(paths[p], "rb");
        if (!f) {
            place = p;
            continue;
        }
        ReplayHeader h;
        int whole = replay_read_header(f, h);
        fclose(f);
        if (!whole) {
            // Shown as empty, so it is taken like an empty place.
            place = p;
            broken = true;
        } else if ((uint32_t)record.score > h.final_score) {
            place = p;
        }
    }
    if (!place) return 0;

    // The copy is made before any place moves, so a game whose replay cannot be
    // copied leaves the table as it was, and a crash never leaves a short entry.
    char replay[REPLAY_SLOT_PATH_BYTES];
    snprintf(replay, sizeof replay, "replay%d", (int)record.record_slot);
    if (!copy_file(replay, SCORE_TEMP_PATH)) return 0;

    if (broken) remove(paths[place]);
    remove(paths[SCORE_TABLE_ROWS]);
    for (int k = SCORE_TABLE_ROWS - 1; k >= place; k--) {
        remove(paths[k + 1]);
        rename(paths[k], paths[k + 1]);
    }
    if (rename(SCORE_TEMP_PATH, paths[place]) != 0) {
        remove(SCORE_TEMP_PATH);
        return 0;
    }
    new_entry_row = place - 1;
    return 1;
}
