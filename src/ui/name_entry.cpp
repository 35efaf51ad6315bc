// Name entry: the on-screen keyboard, so a name can be typed with a game pad alone.
#include <SDL/SDL.h>

#include "core/record.h"
#include "core/text.h"
#include "core/video.h"
#include "shapes/lines.h"
#include "ui/menus.h"

// The x steps are deliberately irregular (15, 16, ..., 17, ...): the cells were
// placed by eye on the keyboard picture.
const KeyboardKey KEY_TABLE[KEY_COUNT] = {
    {'A', 0, 0},   {'B', 15, 0},  {'C', 31, 0},  {'D', 47, 0},  {'E', 63, 0},
    {'F', 79, 0},  {'G', 95, 0},  {'H', 112, 0}, {'I', 128, 0}, {'J', 144, 0},
    {'K', 0, 15},  {'L', 15, 15}, {'M', 31, 15}, {'N', 47, 15}, {'O', 63, 15},
    {'P', 79, 15}, {'Q', 95, 15}, {'R', 112, 15}, {'S', 128, 15}, {'T', 144, 15},
    {'U', 0, 31},  {'V', 15, 31}, {'W', 31, 31}, {'X', 47, 31}, {'Y', 63, 31},
    {'Z', 79, 31}, {'-', 95, 31}, {' ', 112, 31}, {'<', 128, 31}, {'>', 144, 31},
};

// Index into KEY_TABLE, which is laid out as three rows of ten: the row is key_cursor / 10 and the
// column key_cursor % 10.
int32_t key_cursor = 0;
// Both a count of typed letters and the index where the next one goes. It can be 0 while
// record.player_name still holds an older name.
int32_t name_length = 0;
SDL_Surface* key_back_image = nullptr;
SDL_Surface* key_ok_image = nullptr;

namespace {

const int KEY_CELL = 16;
const char* const NAME_ENTRY_TITLE = "Enter your Name";
const int NAME_X = 120;
const int NAME_Y = 76;

// Both are globals a stray write could push out of range; every index below uses these.
int32_t clamped_cursor() { return key_cursor < 0 ? 0 : key_cursor >= KEY_COUNT ? KEY_COUNT - 1 : key_cursor; }
// NAME_MAX_LETTERS itself is allowed, since at that length the value is the index of the closing
// zero. record.player_name therefore needs at least nine bytes.
int32_t clamped_length() {
    return name_length < 0 ? 0 : name_length > NAME_MAX_LETTERS ? NAME_MAX_LETTERS : name_length;
}

// White becomes transparent, so only the symbol covers the backdrop. The screen must exist first,
// because its pixel format is used to encode the colour. A null image is passed on, and
// blit_key_image then skips it.
SDL_Surface* load_key_image(const char* path) {
    SDL_Surface* image = load_display_bmp(path);
    if (image) SDL_SetColorKey(image, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(screen->format, 255, 255, 255));
    return image;
}

void blit_key_image(SDL_Surface* image, int key) {
    if (!image) return;
    SDL_Rect from = {0, 0, KEY_CELL, KEY_CELL};
    // SDL ignores the width and height of a destination rectangle; the size copied comes from the
    // source one.
    SDL_Rect to = {(Sint16)(KEYBOARD_X + KEY_TABLE[key].x), (Sint16)(KEYBOARD_Y + KEY_TABLE[key].y), 0, 0};
    SDL_BlitSurface(image, &from, screen, &to);
}

void draw_key_highlight() {
    const KeyboardKey& key = KEY_TABLE[clamped_cursor()];
    int32_t x0 = KEYBOARD_X + key.x;
    int32_t y0 = KEYBOARD_Y + key.y;
    uint16_t red = (uint16_t)SDL_MapRGB(screen->format, 255, 0, 0);
    if (SDL_LockSurface(screen) != 0) return;
    uint16_t* pixels = (uint16_t*)screen->pixels;
    // SDL gives the pitch in bytes, while draw_line is handed 16-bit pixels, so it is halved.
    int pitch = screen->pitch / 2;
    // Both ends of every line are drawn: the frame covers 17 x 17 pixels.
    draw_line(x0, y0, x0 + KEY_CELL, y0, red, pixels, pitch);
    draw_line(x0, y0 + KEY_CELL, x0 + KEY_CELL, y0 + KEY_CELL, red, pixels, pitch);
    draw_line(x0, y0, x0, y0 + KEY_CELL, red, pixels, pitch);
    draw_line(x0 + KEY_CELL, y0, x0 + KEY_CELL, y0 + KEY_CELL, red, pixels, pitch);
    SDL_UnlockSurface(screen);
}

}  // namespace

void load_key_images() {
    // SDL_FreeSurface accepts null, so the first call works, and a later call replaces the
    // pictures without leaking the old ones.
    SDL_FreeSurface(key_back_image);
    SDL_FreeSurface(key_ok_image);
    key_back_image = load_key_image("Images/keyback.bmp");
    key_ok_image = load_key_image("Images/keyok.bmp");
}

void draw_keyboard() {
    // Stops before KEY_DELETE: the '<' and '>' entries of the last two keys are never drawn as
    // text, as pictures stand in for them.
    for (int k = 0; k < KEY_DELETE; k++) {
        char text[2] = {(char)(KEY_TABLE[k].character & 0xFF), '\0'};
        int w = 0, h = 0;
        measure_text(text, &w, &h);
        // Centres the character in its cell: for 'B' at x 15 with a width of 10, 80 + 15 + 8 - 5
        // gives 98.
        draw_text(screen, text, (int16_t)(KEYBOARD_X + KEY_TABLE[k].x + KEY_CELL / 2 - w / 2),
                  (int16_t)(KEYBOARD_Y + KEY_TABLE[k].y + 2), 0, 0, 0);
    }
    blit_key_image(key_back_image, KEY_DELETE);
    blit_key_image(key_ok_image, KEY_OK);
}

void draw_name_entry_page() {
    int w = 0, h = 0;
    measure_text(NAME_ENTRY_TITLE, &w, &h);
    draw_text(screen, NAME_ENTRY_TITLE, (int16_t)(320 / 2 - w / 2), 20, 0, 0, 0);
    draw_text(screen, record.player_name, NAME_X, NAME_Y, 0, 0, 0);
    draw_keyboard();
    // Comes last so that the red frame, one pixel larger than a cell, lies over the keys.
    draw_key_highlight();
}

// Each action that takes effect sets input_latch, which makes the later blocks of the same frame
// skip their input. Leaving through menu_entry sets it too, so no letter is typed on the way out.
void update_name_entry(const FrameInput& in) {
    key_cursor = clamped_cursor();
    name_length = clamped_length();

    // Leaving keeps whatever was typed so far.
    if (in.pause_pressed && !input_latch) menu_entry(STATE_MAIN_MENU);

    if (in.left && !input_latch) {
        // The cursor stops at the row's ends instead of wrapping: key 10 is column 0 and stays
        // put. A blocked move leaves the latch clear, so up, down or confirm can still act in this
        // frame.
        if (key_cursor % 10 != 0) {
            key_cursor--;
            input_latch = 1;
        }
    } else if (in.right && !input_latch) {
        if (key_cursor % 10 != 9) {
            key_cursor++;
            input_latch = 1;
        }
    }

    if (in.down && !input_latch) {
        // From 'P' (15) down leads to 25, but from 25 it would be 35, past the last key, so the
        // cursor stays.
        if (key_cursor + 10 <= KEY_COUNT - 1) {
            key_cursor += 10;
            input_latch = 1;
        }
    } else if (in.up && !input_latch) {
        if (key_cursor - 10 >= 0) {
            key_cursor -= 10;
            input_latch = 1;
        }
    }

    if (in.confirm && !input_latch) {
        if (key_cursor == KEY_OK) {
            menu_entry(STATE_OPTIONS);
        } else if (key_cursor == KEY_DELETE) {
            // Only letters typed on this visit can be taken back.
            if (name_length > 0) {
                record.player_name[name_length] = '\0';
                name_length--;
                record.player_name[name_length] = '\0';
                input_latch = 1;
            }
        } else if (name_length < NAME_MAX_LETTERS) {
            // The first letter of a visit starts a new name over the old one.
            record.player_name[name_length] = (char)(KEY_TABLE[key_cursor].character & 0xFF);
            // Closing the name after every letter cuts off the rest of an older one: typing 'A'
            // over "ROBERT" leaves "A" at once.
            name_length++;
            record.player_name[name_length] = '\0';
            input_latch = 1;
        }
    }

    // The latch opens only when all six inputs are released together, so a held key acts once.
    if (!in.up && !in.down && !in.confirm && !in.left && !in.right && !in.pause_pressed) input_latch = 0;
}
