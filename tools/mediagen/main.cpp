// Media generator: writes every picture, sound, tune and level style the game loads, plus its font.
// Usage: mediagen <output folder> <TrueType font> [font licence text]
//        mediagen --icons <output folder> <icon name>
#include "mediagen.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Debian's copyright file of fonts-dejavu-core holds the licence of every DejaVu face; systems
// that strip /usr/share/doc fall back to the copy kept in the source tree.
const char* DEBIAN_FONT_LICENCE = "/usr/share/doc/fonts-dejavu-core/copyright";

fs::path default_font_licence()
{
    if (fs::exists(DEBIAN_FONT_LICENCE))
        return DEBIAN_FONT_LICENCE;
    return fs::path(__FILE__).parent_path() / ".." / ".." / "licenses" / "fonts-dejavu-core.copyright";
}

bool copy_media_file(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        std::fprintf(stderr, "mediagen: cannot copy %s to %s: %s\n", from.c_str(), to.c_str(), error.message().c_str());
    return !error;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--icons") return make_icons(argv[2], argv[3]) ? 1 : 0;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mediagen <output folder> <font.ttf> [font licence]\n"
                             "       mediagen --icons <output folder> <icon name>\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::path licence = argc > 3 ? fs::path(argv[3]) : default_font_licence();

    for (const char* sub : {"font", "Images", "bscript", "sounds", "music"}) {
        std::error_code error;
        fs::create_directories(out / sub, error);
        if (error) {
            std::fprintf(stderr, "mediagen: cannot create %s: %s\n", (out / sub).c_str(), error.message().c_str());
            return 1;
        }
    }

    int failures = 0;
    failures += !copy_media_file(argv[2], out / "font" / "Digirtu_.ttf");
    failures += !copy_media_file(licence, out / "font" / "LICENSE.txt");
    failures += make_pictures(out.string());
    failures += make_level_styles(out.string());
    failures += make_sounds(out.string());
    failures += make_music(out.string());
    if (failures) {
        std::fprintf(stderr, "mediagen: %d file(s) could not be written\n", failures);
        return 1;
    }
    return 0;
}
