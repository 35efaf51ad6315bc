// libpng reports its errors by longjmp: the handler keeps the message so the
// caller can say why the file could not be written.
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Writes an RGB buffer as a PNG and turns a failing step into a short reason. write_png gives
// libpng the address of reason; an error inside libpng enters on_error, which fills that string
// and jumps back to the setjmp branch, where the libpng structs and the file are released.
void on_error(png_structp png, png_const_charp message) {
    auto* reason = static_cast<std::string*>(png_get_error_ptr(png));
    if (reason) *reason = std::string("cannot be written (") + message + ")";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string& reason) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        reason = std::string("cannot be written (") + strerror(errno) + ")";
        return false;
    }
    // Emptied so that the setjmp branch can tell whether on_error left a message.
    reason.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        reason = "cannot be written (out of memory)";
        return false;
    }
    // Has to come before the calls below, whose errors jump here. png, info and f are not changed
    // after it, so they still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        if (reason.empty()) reason = "cannot be written";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) png_write_row(png, (png_const_bytep)&rgb[(size_t)y * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A full disk shows only when the buffered bytes go out.
    const bool flushed = fflush(f) == 0 && !ferror(f);
    // fclose may change errno, so the flush's error is kept first.
    const int saved = errno;
    if (fclose(f) != 0 || !flushed) {
        reason = std::string("cannot be written (") + strerror(flushed ? errno : saved) + ")";
        return false;
    }
    return true;
}
