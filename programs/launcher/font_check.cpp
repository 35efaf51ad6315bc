// The launchers' look at the game's font, through FreeType as the game's text library reads it.
#include "font_check.h"

#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The game's point size, and a bound no font of ours comes near.
const int FONT_POINTS = 14;
// 64 * 2^20 = 67108864 bytes; a larger file is refused before memory is set aside for it.
const off_t LARGEST_FONT_BYTES = 64 << 20;

// Reads the whole file without waiting on a FIFO; "" or why not.
std::string read_font_file(const std::string& path, std::vector<unsigned char>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? "missing" : strerror(errno);
    struct stat st;
    std::string why;
    // Asks about the open descriptor, not the path, so the file examined is the one that is read
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0)
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_size == 0 || st.st_size > LARGEST_FONT_BYTES)
        why = "damaged: " + std::to_string((long long)st.st_size) + " bytes is no font";
    if (why.empty()) {
        bytes.resize((size_t)st.st_size);
        size_t got = 0;
        // read() may return less than was asked, so it goes on from got until the buffer is full.
        // An interrupted call is repeated; an end of file before that means the file has shrunk
        // since fstat().
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = n < 0 ? strerror(errno) : "changed while it was read";
                break;
            }
            got += (size_t)n;
        }
    }
    close(fd);
    return why;
}

}  // namespace

std::string font_problem(const std::string& path) {
    std::vector<unsigned char> bytes;
    std::string why = read_font_file(path, bytes);
    if (!why.empty()) return why;
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return "the font library cannot start";
    FT_Face face;
    // FreeType uses these bytes in place, so the vector must outlive the face.
    if (FT_New_Memory_Face(library, bytes.data(), (FT_Long)bytes.size(), 0, &face) != 0) {
        why = "damaged: not a font";
    } else {
        // Sizes are in 64ths of a point: 14 * 64 = 896. A width of 0 means the same as the height,
        // and resolutions of 0 mean 72 dpi, so a point is a pixel.
        if (!FT_IS_SCALABLE(face) || FT_Set_Char_Size(face, 0, FONT_POINTS * 64, 0, 0) != 0) {
            why = "damaged: cannot be scaled";
        } else {
            // Loads and renders each printable ASCII character, stopping at the first that fails.
            for (FT_ULong c = ' '; c <= '~' && why.empty(); c++)
                if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) why = "damaged: its letters cannot be drawn";
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return why;
}
