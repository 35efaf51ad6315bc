// The one line reader of the text files a player may edit (level styles,
// "musicdir.cfg"): blank lines and "#" comments are skipped.
#pragma once
#include <cstdio>

// Reads up to size - 1 bytes of the next meaningful line into buffer and
// returns its first non-blank character; nullptr at the end of the file.
char* read_config_line(char* buffer, int size, FILE* file);
// The blanks that separate words on a line.
inline bool is_config_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
