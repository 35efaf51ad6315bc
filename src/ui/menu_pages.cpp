// The options, controls, credits, how-to-play and high score pages and their updates.
#include <cstdio>

#include "audio/audio.h"
#include "core/record.h"
#include "core/video.h"
#include "scores/scores.h"
#include "ui/menus.h"

// Draws the secondary menu pages and turns each frame's input into cursor moves, setting changes
// and page switches. The update functions act on the row in menu_cursor and change the shared
// record or score_page, which the draw functions then read back. input_latch ties the frames
// together: while it is set, single-press actions are refused, and an update clears it only in a
// frame where every key it watches is up. The high score page also depends on score_table holding
// the table that score_page names, so the two change together.
const char OPTIONS_ROWS[OPTIONS_ROW_COUNT][MENU_ROW_CHARS] = {
    "Skill Level", "SFX Vol", "Music", "Record Game:", "Change Name:", "Back",
};
const char CREDITS_ROWS[CREDITS_ROW_COUNT][MENU_ROW_CHARS] = {
    "Game by the Skerrow team", " ", "Pictures, sounds and music", "from our own generator", " ", "Thanks to:",
    "Testers and Family",
};
const char HOW_TO_PLAY_ROWS[HOW_TO_PLAY_ROW_COUNT][MENU_ROW_CHARS] = {
    "Your goal is to fly",  "your ship as high as", "possible.",          " ", "Your only weapon is",
    "the thrust from your", "engines which will",   "erode the landscape.", " ", "Good Luck!",
};
// Row 0 is the column heading; the rest follow the order of the controls.
const ControlsRow CONTROLS_ROWS[CONTROLS_ROW_COUNT] = {
    {"", "Key", "Pad"},
    {"Thrust / Choose", "X", "15, 13, 10"},
    {"Turn left", "Left", "2, 1, 3"},
    {"Turn right", "Right", "6, 7, 5"},
    {"Slow turn", "Z", "11, 12"},
    {"Blast", "C", "14"},
    {"Pause", "Space", "9"},
    {"Menu up", "Up", "0"},
    {"Menu down", "Down", "4"},
    {"Volume up", "-", "16"},
    {"Volume down", "-", "17"},
    {"Next tune", "-", "16 + 17"},
};

namespace {

// These indices must follow the order of OPTIONS_ROWS, because the cursor, the value texts and the
// key handling all use them to tell rows apart.
const int OPTIONS_SKILL_ROW = 0;
const int OPTIONS_SFX_ROW = 1;
const int OPTIONS_MUSIC_ROW = 2;
const int OPTIONS_SLOT_ROW = 3;
const int OPTIONS_NAME_ROW = 4;
const int OPTIONS_BACK_ROW = 5;
const int VOLUME_MAX = 128;
const int RECORD_SLOT_MAX = 9;

const int HIGH_SCORE_LINES_X = 150;
const int HIGH_SCORE_NAME_X = 250;
// The row just after the five places, 0..4. Nothing is drawn there and the cursor jumps over it.
const int HIGH_SCORE_BLANK_ROW = 5;
const int HIGH_SCORE_HINT_Y = 160;

int row_y(int row) { return MENU_TOP_Y + MENU_ROW_STEP * row; }

// One step of a volume within 0..128, applied at once so the change is heard while held.
void step_volume(int16_t* volume, int step, void (*apply)()) {
    // Only the sign of step counts. At 128 a step up fails the test, so neither the value nor the
    // sound settings are touched; a value above 128 can still be stepped down.
    if (step < 0 && *volume > 0) {
        (*volume)--;
        apply();
    } else if (step > 0 && *volume <= VOLUME_MAX - 1) {
        (*volume)++;
        apply();
    }
}

// Left (-1) or right (+1) held on an options row. Skill and volumes act every
// frame while held; the slot moves once per press.
void options_left_right(int step) {
    switch (menu_cursor) {
    // Sets the skill by direction instead of toggling it, so holding the key does not make it
    // flicker.
    case OPTIONS_SKILL_ROW: record.skill = step < 0 ? SKILL_EASY : SKILL_HARD; break;
    case OPTIONS_SFX_ROW: step_volume(&record.sfx_volume, step, apply_sfx_volume); break;
    case OPTIONS_MUSIC_ROW: step_volume(&record.music_volume, step, apply_music_volume); break;
    case OPTIONS_SLOT_ROW:
        if (input_latch) break;
        // The slot stays within 0..9 without wrapping: at 8 a right press gives 9, and at 9 it
        // does nothing. The latch is set only when the slot moved, and it then blocks up and down
        // too until the keys are released.
        if ((step < 0 && record.record_slot > 0) || (step > 0 && record.record_slot <= RECORD_SLOT_MAX - 1)) {
            record.record_slot += step;
            input_latch = 1;
        }
        break;
    default: break;
    }
}

// The credits, how-to-play and controls pages: confirm goes back to the main menu.
void update_confirm_only_page(const FrameInput& in) {
    if (in.confirm && !input_latch) menu_entry(STATE_MAIN_MENU);
    // Left and right are not watched here, so holding them does not keep the latch set.
    if (!in.up && !in.down && !in.confirm) input_latch = 0;
}

// Confirm on a high score place plays its entry file as a replay.
int play_score_entry(int row) {
    char name[SCORE_ENTRY_NAME_BYTES] = "";
    score_entry_name(name, row + 1);
    // A file that is no entry of this table shows as empty and plays nothing.
    if (name[0] == '\0' || !score_place_holds_entry(row + 1)) return 0;
    // A path such as "HiScore/cle01" takes 13 characters and its end, well inside the 32 bytes.
    char path[SCORE_ENTRY_PATH_BYTES];
    snprintf(path, sizeof path, "%s%s", SCORE_FOLDER, name);
    return start_menu_replay(path);
}

void change_score_page(int step) {
    // The caller checks the range first. The page number must change before the reload, or the
    // rows would belong to the page just left.
    score_page += step;
    input_latch = 1;
    load_score_table();
}

}  // namespace

char* high_score_title(char* buffer, int size, int32_t page) {
    static const char* const VARIANT_WORDS[SCORE_PAGE_COUNT / 2] = {"Classic", "Arcade", "Adrenaline"};
    // Checked before the division below indexes the words. Pages come in pairs per variant, Easy
    // first: page 3 gives 3 / 2 = 1 and remainder 1, "Arcade Hard High Scores".
    if (page < 0 || page >= SCORE_PAGE_COUNT)
        snprintf(buffer, size, "High Scores");
    else
        snprintf(buffer, size, "%s %s High Scores", VARIANT_WORDS[page / 2], page % 2 ? "Hard" : "Easy");
    return buffer;
}

void options_row_value(int row, char* buffer, int size) {
    // Rows without a value, such as Back, keep this empty text, which the drawing code takes as
    // nothing to draw.
    buffer[0] = '\0';
    switch (row) {
    case OPTIONS_SKILL_ROW: snprintf(buffer, size, "%s", record.skill == SKILL_EASY ? "Easy" : "Hard"); break;
    case OPTIONS_SFX_ROW: snprintf(buffer, size, "%d", record.sfx_volume); break;
    case OPTIONS_MUSIC_ROW: snprintf(buffer, size, "%d", record.music_volume); break;
    case OPTIONS_SLOT_ROW: snprintf(buffer, size, "Slot %d", record.record_slot); break;
    // The record's name field may hold 12 bytes without an end.
    case OPTIONS_NAME_ROW: snprintf(buffer, size, "%.*s", (int)sizeof record.player_name, record.player_name); break;
    default: break;
    }
}

void draw_options_page() {
    draw_menu_title("Options Menu");
    draw_menu_rows(OPTIONS_ROWS, OPTIONS_ROW_COUNT);
    for (int row = 0; row < OPTIONS_ROW_COUNT; row++) {
        char value[24];
        options_row_value(row, value, sizeof value);
        if (value[0]) draw_menu_text(value, MENU_VALUE_X, row_y(row));
    }
    draw_menu_cursor(true);
}

void draw_credits_page() {
    draw_menu_title("Credits");
    draw_menu_rows(CREDITS_ROWS, CREDITS_ROW_COUNT);
}

void draw_how_to_play_page() {
    draw_menu_title("How to play");
    draw_menu_rows(HOW_TO_PLAY_ROWS, HOW_TO_PLAY_ROW_COUNT);
}

void draw_controls_page() {
    draw_menu_title("Controls");
    for (int row = 0; row < CONTROLS_ROW_COUNT; row++) {
        const ControlsRow& c = CONTROLS_ROWS[row];
        if (c.action[0]) draw_menu_text(c.action, CONTROLS_ACTION_X, row_y(row));
        draw_menu_text(c.key, CONTROLS_KEY_X, row_y(row));
        draw_menu_text(c.pad, CONTROLS_PAD_X, row_y(row));
    }
}

void draw_high_scores_page() {
    char text[HIGH_SCORE_TITLE_BYTES];
    draw_menu_title(high_score_title(text, sizeof text, score_page));
    for (int row = 0; row < SCORE_TABLE_ROWS; row++) {
        const ScoreEntry& e = score_table.rows[row];
        // Scores are stored unsigned; shown unsigned so a huge one never reads negative.
        snprintf(text, sizeof text, "%05u", (unsigned)e.score);
        draw_menu_text(text, MENU_TEXT_X, row_y(row));
        snprintf(text, sizeof text, "%05d", (int)e.lines);
        draw_menu_text(text, HIGH_SCORE_LINES_X, row_y(row));
        // Takes at most eight characters, so the read stays inside the nine-byte field even if it
        // has no end mark.
        snprintf(text, sizeof text, "%.8s", e.name);
        if (text[0]) draw_menu_text(text, HIGH_SCORE_NAME_X, row_y(row));
    }
    draw_menu_text("Back", MENU_TEXT_X, row_y(HIGH_SCORE_BACK_ROW));
    draw_menu_text("Left/Right for more", MENU_TEXT_X, HIGH_SCORE_HINT_Y);
    draw_menu_cursor(true);
}

void update_options(const FrameInput& in) {
    // Confirm comes first and returns after a page change, so the rest of this frame's input
    // cannot act on the page just entered. On other rows it does nothing and the arrows still
    // work.
    if (in.confirm && !input_latch) {
        if (menu_cursor == OPTIONS_BACK_ROW) {
            menu_entry(STATE_MAIN_MENU);
            return;
        }
        if (menu_cursor == OPTIONS_NAME_ROW) {
            menu_entry(STATE_NAME_ENTRY);
            key_cursor = 0;
            name_length = 0;
            return;
        }
    }
    // Left and right need no clear latch on the rows that act while held.
    if (in.left)
        options_left_right(-1);
    else if (in.right)
        options_left_right(1);

    if (in.up && !input_latch)
        menu_move_cursor(-1, OPTIONS_ROW_COUNT);
    else if (in.down && !input_latch)
        menu_move_cursor(1, OPTIONS_ROW_COUNT);

    // All five keys must be up together; letting go of one while another is held keeps the latch.
    if (!in.up && !in.down && !in.confirm && !in.left && !in.right) input_latch = 0;
}

void update_credits(const FrameInput& in) { update_confirm_only_page(in); }
void update_how_to_play(const FrameInput& in) { update_confirm_only_page(in); }
void update_controls_page(const FrameInput& in) { update_confirm_only_page(in); }

void update_high_scores(const FrameInput& in) {
    // One action per frame, in this order.
    if (in.confirm && !input_latch) {
        if (menu_cursor == HIGH_SCORE_BACK_ROW) {
            menu_entry(STATE_MAIN_MENU);
        } else if (menu_cursor >= 0 && menu_cursor < SCORE_TABLE_ROWS) {
            // Only rows 0..4 reach the entry lookup, which turns them into places 1..5.
            if (play_score_entry(menu_cursor)) return;
        }
    } else if (in.up && !input_latch) {
        menu_cursor--;
        // Moving up onto row 5 goes on to row 4; moving up from row 0 gives -1, which wraps to
        // Back.
        if (menu_cursor == HIGH_SCORE_BLANK_ROW) menu_cursor = HIGH_SCORE_BLANK_ROW - 1;
        if (menu_cursor < 0) menu_cursor = HIGH_SCORE_BACK_ROW;
        menu_cursor_moved();
    } else if (in.down && !input_latch) {
        menu_cursor++;
        // Down from row 4 lands on 5 and is sent to Back. Down from Back passes the end and wraps
        // to row 0.
        if (menu_cursor == HIGH_SCORE_BLANK_ROW) menu_cursor = HIGH_SCORE_BACK_ROW;
        if (menu_cursor > HIGH_SCORE_BACK_ROW) menu_cursor = 0;
        menu_cursor_moved();
    } else if (in.left && !input_latch) {
        if (score_page > 0) change_score_page(-1);
    } else if (in.right && !input_latch) {
        // Pages stop at both ends instead of wrapping; the last allowed step lands on
        // SCORE_PAGE_COUNT - 1.
        if (score_page <= SCORE_PAGE_COUNT - 2) change_score_page(1);
    } else if (in.pause_pressed && !input_latch) {
        menu_entry(STATE_MAIN_MENU);
    }
    if (!in.up && !in.down && !in.confirm && !in.left && !in.right && !in.pause_pressed) input_latch = 0;
}
