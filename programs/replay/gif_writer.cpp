// giflib's encoder with its palettes padded to the powers of two it requires.
#include "gif_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Drives giflib through the life of one file: open makes the handle, begin writes the canvas size,
// global palette and loop, add writes one image with its timing and optional local palette, and
// close finishes the file. They must run in that order, since begin and add use the handle without
// testing it. Palettes are filled up with black to 2, 4, 8 and so on entries, so five colours take
// eight. The destructor closes a handle that close never reached, without reporting an error.
ColorMapObject* make_map(const std::vector<Rgb>& colours) {
    int size = 2;  // a one-entry map is legal but some readers refuse it
    while (size < (int)colours.size()) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    if (!map) return nullptr;
    for (int i = 0; i < size; i++) {
        const Rgb c = i < (int)colours.size() ? colours[i] : Rgb{0, 0, 0};
        map->Colors[i] = GifColorType{c.r, c.g, c.b};
    }
    return map;
}

}  // namespace

GifWriter::~GifWriter() {
    if (gif_) EGifCloseFile(gif_, nullptr);
}

bool GifWriter::failed(const char* what, std::string& reason) {
    // errno is used only for a failed write; after any other giflib error it may be left from an
    // unrelated call, so giflib's own text is given.
    const int code = gif_ ? gif_->Error : 0;
    reason = std::string("cannot be written (") + what + ": " +
             (code == E_GIF_ERR_WRITE_FAILED && errno ? strerror(errno) : GifErrorString(code)) + ")";
    return false;
}

bool GifWriter::open(const std::string& path, std::string& reason) {
    // giflib's own open makes the file readable by its owner only; this one follows the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        reason = std::string("cannot be written (") + strerror(errno) + ")";
        return false;
    }
    int error = 0;
    gif_ = EGifOpenFileHandle(fd, &error);
    // Without a handle nobody owns the descriptor, so it is closed here; otherwise EGifCloseFile
    // closes it along with the handle.
    if (!gif_) {
        ::close(fd);
        reason = std::string("cannot be written (") + GifErrorString(error) + ")";
        return false;
    }
    // Marks the file as GIF89a, the version that has the extensions used for looping, delays and
    // transparency.
    EGifSetGifVersion(gif_, true);
    return true;
}

bool GifWriter::begin(int width, int height, const std::vector<Rgb>& global_colours, std::string& reason) {
    ColorMapObject* map = make_map(global_colours);
    if (!map) return failed("palette", reason);
    const int r = EGifPutScreenDesc(gif_, width, height, map->BitsPerPixel, 0, map);
    // giflib keeps a copy of its own, so this map is freed whether or not the call worked.
    GifFreeMapObject(map);
    if (r == GIF_ERROR) return failed("header", reason);
    // NETSCAPE2.0 with a loop count of 0: repeat forever.
    const GifByteType loop[3] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        return failed("loop", reason);
    return true;
}

bool GifWriter::add(const GifImage& image, std::string& reason) {
    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = image.delay;
    gcb.TransparentColor = image.transparent >= 0 ? image.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t length = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, (int)length, ext) == GIF_ERROR)
        return failed("frame timing", reason);

    ColorMapObject* map = image.colours ? make_map(*image.colours) : nullptr;
    if (image.colours && !map) return failed("palette", reason);
    const int r = EGifPutImageDesc(gif_, image.left, image.top, image.width, image.height, false, map);
    if (map) GifFreeMapObject(map);
    if (r == GIF_ERROR) return failed("frame", reason);
    line_.resize(image.width);
    for (int y = 0; y < image.height; y++) {
        // EGifPutLine takes a writable line and masks its pixels in place, so it gets a copy and
        // the caller's image stays as it was.
        memcpy(line_.data(), image.pixels + (size_t)y * image.width, image.width);
        if (EGifPutLine(gif_, line_.data(), image.width) == GIF_ERROR) return failed("frame", reason);
    }
    return true;
}

bool GifWriter::close(std::string& reason) {
    if (!gif_) return true;
    int error = 0;
    // Cleared so that a value found after the call comes from this close; failed cannot be used,
    // since the handle is gone by then.
    errno = 0;
    const int r = EGifCloseFile(gif_, &error);
    gif_ = nullptr;  // freed by giflib either way
    if (r == GIF_ERROR) {
        reason = std::string("cannot be written (") + (errno ? strerror(errno) : GifErrorString(error)) + ")";
        return false;
    }
    return true;
}
