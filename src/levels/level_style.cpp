// The level style folder scan and the style parser.
#include <dirent.h>
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/config_line.h"
#include "core/files.h"
#include "core/video.h"
#include "levels/levels.h"

LevelStyle level_style = {};
char level_style_paths[MAX_LEVEL_STYLES][LEVEL_PATH_MAX];
int32_t level_style_count = 0;

namespace {

const int WORD_MAX = 31;

// The words of a line, each cut to WORD_MAX characters; returns how many were found.
int split_words(const char* line, char words[][WORD_MAX + 1], int max_words) {
    int n = 0;
    const char* p = line;
    while (n < max_words) {
        while (*p && is_config_blank(*p)) p++;
        if (!*p) break;
        int len = 0;
        while (*p && !is_config_blank(*p)) {
            if (len < WORD_MAX) words[n][len++] = *p;
            p++;
        }
        words[n][len] = '\0';
        n++;
    }
    return n;
}

// A decimal integer as the line gives it: no digits gives 0, and values beyond
// 32 bits are held at the nearest end instead of overflowing.
int32_t word_to_int(const char* word) {
    long v = strtol(word, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int32_t)v;
}

int32_t first_word_int(const char* line) {
    char words[1][WORD_MAX + 1];
    return split_words(line, words, 1) ? word_to_int(words[0]) : 0;
}

// n numbers of a colour line, each reduced to its low 8 bits; missing ones are 0.
void read_components(const char* line, uint8_t* out, int n) {
    char words[6][WORD_MAX + 1];
    int found = split_words(line, words, n);
    for (int i = 0; i < n; i++) out[i] = i < found ? (uint8_t)(word_to_int(words[i]) & 0xFF) : 0;
}

uint16_t screen_pixel(uint8_t r, uint8_t g, uint8_t b) { return (uint16_t)SDL_MapRGB(screen->format, r, g, b); }

// Pixel 0 is empty space: rock of a colour that maps to it would be neither
// seen nor hit, and a replay watched with another style would play another
// game. Such rock takes the next pixel value, which looks the same.
uint16_t rock_pixel(uint8_t r, uint8_t g, uint8_t b) {
    const uint16_t p = screen_pixel(r, g, b);
    return p ? p : 1;
}

bool has_extension(const char* name, const char* ext) {
    const char* dot = strrchr(name, '.');
    return dot && strcasecmp(dot, ext) == 0;
}

int fail(FILE* f, const char* path, const char* what) {
    printf("LEV file error with file %s (%s).", path, what);
    fflush(stdout);
    fclose(f);
    return 0;
}

}  // namespace

void scan_level_styles() {
    level_style_count = 0;
    DIR* dir = opendir("bscript");
    if (!dir) return;
    while (level_style_count < MAX_LEVEL_STYLES) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        if (!has_extension(entry->d_name, ".lev")) continue;
        // A path that would not fit is skipped rather than cut.
        int n = snprintf(level_style_paths[level_style_count], LEVEL_PATH_MAX, "bscript/%s", entry->d_name);
        if (n < 0 || n >= LEVEL_PATH_MAX) continue;
        level_style_count++;
    }
    closedir(dir);
}

int load_level_style(const char* path) {
    LevelStyle& s = level_style;
    s.edge_colours.clear();
    s.fill_colours.clear();
    s.ship_colours.clear();
    s.colour_pair_count = 0;
    s.ship_colour_count = 0;

    // Media links lead out of the game folder; a FIFO or a folder is passed over.
    FILE* f = open_media_file(path);
    if (!f) {
        printf("Couldn't open LEV file %s.", path);
        fflush(stdout);
        return 0;
    }
    char buffer[256];
    char* line = read_config_line(buffer, 255, f);
    if (!line) return fail(f, path, "invalid background filename");
    printf("Background Image: %s", line);
    {
        // The name may be longer than a number word: take the first word whole.
        size_t len = 0;
        while (line[len] && !is_config_blank(line[len])) len++;
        if (len >= sizeof s.background_name) len = sizeof s.background_name - 1;
        memcpy(s.background_name, line, len);
        s.background_name[len] = '\0';
    }

    line = read_config_line(buffer, 255, f);
    if (!line) return fail(f, path, "invalid foreground colour number");
    printf("number of colours: %s", line);
    fflush(stdout);
    int32_t pairs = first_word_int(line);
    // Grow the lists as lines arrive: a count in the file never sizes an allocation.
    for (int32_t i = 0; i < pairs; i++) {
        line = read_config_line(buffer, 255, f);
        if (!line) {
            s.edge_colours.clear();
            s.fill_colours.clear();
            return fail(f, path, "invalid colour pair triplet");
        }
        uint8_t c[6];
        read_components(line, c, 6);
        s.edge_colours.push_back(rock_pixel(c[0], c[1], c[2]));
        s.fill_colours.push_back(rock_pixel(c[3], c[4], c[5]));
    }
    s.colour_pair_count = (int32_t)s.edge_colours.size();

    line = read_config_line(buffer, 255, f);
    if (!line) return fail(f, path, "invalid ship colour num");
    int32_t ships = first_word_int(line);
    for (int32_t j = 0; j < ships; j++) {
        line = read_config_line(buffer, 255, f);
        if (!line) {
            s.ship_colours.clear();
            return fail(f, path, "invalid colour triplet");
        }
        uint8_t c[3];
        read_components(line, c, 3);
        s.ship_colours.push_back(screen_pixel(c[0], c[1], c[2]));
    }
    s.ship_colour_count = (int32_t)s.ship_colours.size();
    fclose(f);
    return 1;
}
