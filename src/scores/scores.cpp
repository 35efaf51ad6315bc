// High score tables: reading entries from their replay headers and entering new games.
#include "scores/scores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/notice.h"
#include "core/record.h"
#include "replay/replay.h"

const char* const SCORE_FOLDER = "HiScore/";
const char* const SCORE_TEMP_PATH = "HiScore/entry.tmp";
const char* const SCORE_MOVE_PATH = "HiScore/move.tmp";
ScoreTable score_table;
int32_t score_page = 0;
int32_t new_entry_row = 0;

namespace {

// By score_page: variant prefix, then skill letter.
const char* const TABLE_KEYS[SCORE_TABLE_COUNT] = {"cle", "clh", "are", "arh", "ade", "adh"};
const int COMPARE_CHUNK_BYTES = 4096;

// What a place of a table holds. A free place (no file, or a file that is no
// entry of this table) is filled by a new entry without anything moving; a
// folder can hold no entry and is stepped over.
enum PlaceKind { PLACE_FREE, PLACE_ENTRY, PLACE_FOLDER };

struct Place {
    PlaceKind kind;
    ReplayHeader header;
    char path[SCORE_ENTRY_PATH_BYTES];
    bool link;  // a symbolic link the player left, not a file the game wrote
};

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

void show_entry(ScoreEntry& e, const ReplayHeader& h) {
    e.score = h.final_score;
    e.lines = h.final_lines;
    memset(e.name, 0, sizeof e.name);
    memcpy(e.name, h.name, REPLAY_NAME_BYTES);
    // Bytes after the name's terminator are whatever the recording player's record held.
    size_t length = strlen(e.name);
    memset(e.name + length, 0, sizeof e.name - length);
}

int table_of(int32_t mode, int32_t skill) { return (mode - MODE_CLASSIC) * 2 + skill; }

PlaceKind read_place(const char* path, ReplayHeader& h) {
    FILE* f = open_player_file(path);
    if (!f) return errno == EISDIR ? PLACE_FOLDER : PLACE_FREE;
    const int whole = replay_read_header(f, h);
    fclose(f);
    // Only a replay of this table's variant and skill is one of its entries.
    if (!whole || !replay_header_valid(h) || table_of(h.mode, h.skill) != score_page) return PLACE_FREE;
    return PLACE_ENTRY;
}

// 1 when both regular files hold the same bytes.
int same_bytes(const char* a, const char* b) {
    FILE* fa = open_regular(a);
    FILE* fb = open_regular(b);
    struct stat sa, sb;
    int same = fa && fb && fstat(fileno(fa), &sa) == 0 && fstat(fileno(fb), &sb) == 0 && sa.st_size == sb.st_size;
    char ca[COMPARE_CHUNK_BYTES], cb[COMPARE_CHUNK_BYTES];
    while (same) {
        const size_t got = fread(ca, 1, sizeof ca, fa);
        same = fread(cb, 1, sizeof cb, fb) == got && memcmp(ca, cb, got) == 0;
        if (got == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// A link shows whatever game its file holds: one that holds a game of the
// table's own files, of a link above it, or the game being entered (a link to
// its slot) would show that game in two places, and counts as free.
void free_links_to_shown_games(Place places[SCORE_TABLE_ROWS], const char* entering) {
    for (int p = 0; p < SCORE_TABLE_ROWS; p++) {
        if (!places[p].link || places[p].kind != PLACE_ENTRY) continue;
        bool shown_elsewhere = entering && same_bytes(places[p].path, entering);
        for (int q = 0; q < SCORE_TABLE_ROWS && !shown_elsewhere; q++)
            if (q != p && places[q].kind == PLACE_ENTRY && (!places[q].link || q < p) &&
                places[q].header.seed == places[p].header.seed &&
                places[q].header.final_score == places[p].header.final_score)
                shown_elsewhere = same_bytes(places[p].path, places[q].path);
        if (shown_elsewhere) places[p].kind = PLACE_FREE;
    }
}

// The five places of the table score_page names, with entering the game about
// to be entered. With cut_short, an entry that is a copy of the one above it
// is what a move cut short left behind: a free place.
void read_table(Place places[SCORE_TABLE_ROWS], bool cut_short = false, const char* entering = nullptr) {
    for (int p = 0; p < SCORE_TABLE_ROWS; p++) {
        entry_path(places[p].path, p + 1);
        places[p].kind = read_place(places[p].path, places[p].header);
        struct stat st;
        places[p].link = lstat(places[p].path, &st) == 0 && S_ISLNK(st.st_mode);
    }
    free_links_to_shown_games(places, entering);
    if (!cut_short) return;
    for (int p = SCORE_TABLE_ROWS - 1; p > 0; p--)
        if (places[p].kind == PLACE_ENTRY && places[p - 1].kind == PLACE_ENTRY &&
            same_bytes(places[p].path, places[p - 1].path))
            places[p].kind = PLACE_FREE;
}

// A replay as the recorder finishes it: a known header and whole blocks.
int complete_replay(const char* path, ReplayHeader& h) {
    FILE* f = open_player_file(path);
    if (!f) return 0;
    struct stat st;
    const int ok = fstat(fileno(f), &st) == 0 && st.st_size >= REPLAY_HEADER_BYTES &&
                   (st.st_size - REPLAY_HEADER_BYTES) % REPLAY_BLOCK_BYTES == 0 && replay_read_header(f, h) &&
                   replay_header_valid(h);
    fclose(f);
    return ok;
}

void give_up_entry(int err) {
    unlink(SCORE_MOVE_PATH);
    unlink(SCORE_TEMP_PATH);
    report_save_failure("the score", err);
}

// Puts the entry waiting in SCORE_TEMP_PATH into the table score_page names,
// at the first place that is free or holds a lower score. Returns that place
// (1..5), or 0 when the score takes none. The entries below it move down one
// place as far as the first free place, the lowest first, each by a second
// name (or a copy) renamed over the place below: the table is whole at every
// step, and one cut short leaves the moving entry twice, which resuming takes
// for the free place the move had reached.
int place_entry(uint32_t score, bool resuming) {
    Place places[SCORE_TABLE_ROWS];
    read_table(places, resuming, SCORE_TEMP_PATH);
    int usable[SCORE_TABLE_ROWS];
    int count = 0;
    for (int p = 0; p < SCORE_TABLE_ROWS; p++)
        if (places[p].kind != PLACE_FOLDER) usable[count++] = p;
    // A new score must beat a stored one: on equal scores the older entry stays above.
    int at = 0;
    while (at < count && places[usable[at]].kind == PLACE_ENTRY && score <= places[usable[at]].header.final_score)
        at++;
    if (at == count) return 0;

    // An entry in the last usable place simply gives way.
    if (places[usable[at]].kind == PLACE_ENTRY && at + 1 < count) {
        int end = at + 1;
        while (end < count - 1 && places[usable[end]].kind == PLACE_ENTRY) end++;
        for (int k = end; k > at; k--) {
            const char* from = places[usable[k - 1]].path;
            unlink(SCORE_MOVE_PATH);
            // A second name costs no space on a full disk; a copy where names
            // cannot be linked. A link moves as the game it shows, never as a
            // link that would show another game at its new place.
            if (linkat(AT_FDCWD, from, AT_FDCWD, SCORE_MOVE_PATH, AT_SYMLINK_FOLLOW) != 0 &&
                !copy_file(from, SCORE_MOVE_PATH)) {
                give_up_entry(errno);
                return 0;
            }
            if (rename(SCORE_MOVE_PATH, places[usable[k]].path) != 0) {
                give_up_entry(errno);
                return 0;
            }
            // Left behind when both places were already one file.
            unlink(SCORE_MOVE_PATH);
            kill_point("score-move");
        }
    }
    if (rename(SCORE_TEMP_PATH, places[usable[at]].path) != 0) {
        give_up_entry(errno);
        return 0;
    }
    return usable[at] + 1;
}

}  // namespace

char* score_entry_name(char* buffer, int n) {
    if (score_page < 0 || score_page >= SCORE_TABLE_COUNT) return buffer;
    snprintf(buffer, SCORE_ENTRY_NAME_BYTES, "%s%02d", TABLE_KEYS[score_page], n);
    return buffer;
}

std::string score_entry_path(int32_t mode, int32_t skill, int n) {
    if (mode < MODE_CLASSIC || mode > MODE_ADRENALINE || skill < SKILL_EASY || skill > SKILL_HARD) return "";
    const int table = table_of(mode, skill);
    char path[SCORE_ENTRY_PATH_BYTES];
    snprintf(path, sizeof path, "%s%s%02d", SCORE_FOLDER, TABLE_KEYS[table], n);
    return path;
}

void read_score_entry(const char* path, int row) {
    if (row < 0 || row >= SCORE_TABLE_ROWS) return;
    ReplayHeader h;
    // A broken entry shows as an empty place rather than the last table's values.
    if (read_place(path, h) == PLACE_ENTRY)
        show_entry(score_table.rows[row], h);
    else
        set_empty(score_table.rows[row]);
}

int score_place_holds_entry(int n) {
    if (score_page < 0 || score_page >= SCORE_TABLE_COUNT || n < 1 || n > SCORE_TABLE_ROWS) return 0;
    Place places[SCORE_TABLE_ROWS];
    read_table(places);
    return places[n - 1].kind == PLACE_ENTRY;
}

void load_score_table() {
    Place places[SCORE_TABLE_ROWS];
    read_table(places);
    for (int p = 0; p < SCORE_TABLE_ROWS; p++) {
        if (places[p].kind == PLACE_ENTRY)
            show_entry(score_table.rows[p], places[p].header);
        else
            set_empty(score_table.rows[p]);
    }
}

int enter_high_score() {
    if (record.mode < MODE_CLASSIC || record.mode > MODE_ADRENALINE) return 0;
    if (record.skill < SKILL_EASY || record.skill > SKILL_HARD) return 0;
    score_page = table_of(record.mode, record.skill);

    // The entry is the game just played, whole, or none: a replay that could
    // not be written has been said already, and an older file in the slot is
    // never taken for it.
    ReplayHeader h;
    if (!replay_finished_path[0] || !complete_replay(replay_finished_path, h)) return 0;
    if (h.mode != record.mode || h.skill != record.skill || h.final_score != (uint32_t)record.score ||
        h.final_lines != record.lines_climbed || memcmp(h.name, record.player_name, REPLAY_NAME_BYTES) != 0)
        return 0;

    // Nothing is written for a score that takes no place.
    Place places[SCORE_TABLE_ROWS];
    read_table(places, false, replay_finished_path);
    bool takes_place = false;
    for (const Place& p : places)
        if (p.kind == PLACE_FREE || (p.kind == PLACE_ENTRY && h.final_score > p.header.final_score)) takes_place = true;
    if (!takes_place) return 0;

    if (!copy_file(replay_finished_path, SCORE_TEMP_PATH)) {
        give_up_entry(errno);
        return 0;
    }
    kill_point("score-copied");
    const int place = place_entry(h.final_score, false);
    if (!place) return 0;
    new_entry_row = place - 1;
    return 1;
}

int resume_score_entry() {
    ReplayHeader h;
    if (!complete_replay(SCORE_TEMP_PATH, h)) {
        unlink(SCORE_TEMP_PATH);
        return 0;
    }
    const int32_t page = score_page;
    score_page = table_of(h.mode, h.skill);
    const int place = place_entry(h.final_score, true);
    if (!place) unlink(SCORE_TEMP_PATH);
    score_page = page;
    return place ? 1 : 0;
}
