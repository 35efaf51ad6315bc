// The shared line reader.
#include "core/config_line.h"

#include <cstring>

// Reads on until a line holds more than blanks or a comment; the result points into buffer, so the
// next read overwrites it.
char* read_config_line(char* buffer, int size, FILE* file) {
    if (size <= 0) return nullptr;
    for (;;) {
        memset(buffer, 0, (size_t)size);
        if (!fgets(buffer, size, file)) return nullptr;
        char* p = buffer;
        while (*p && is_config_blank(*p)) p++;
        if (*p == '\0' || *p == '#') continue;
        return p;
    }
}
