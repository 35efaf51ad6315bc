// Under node every standard stream looks like a terminal to emscripten's C
// library: ask node about the real one, so the progress line is left out of
// a pipe or a file as the desktop tool leaves it out.
#include <emscripten.h>

extern "C" int isatty(int fd) {
    if (fd < 0 || fd > 2) return 0;
    return EM_ASM_INT({ return require('tty').isatty($0) ? 1 : 0; }, fd);
}
