// Player files that once broke their readers under the fuzzer, beside the files those readers must still take.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/startup.h"
#include "app/states.h"
#include "core/record.h"
#include "levels/levels.h"
#include "support/game_fixture.h"

namespace {

void put16(std::string& s, uint16_t v) {
    s += (char)(v & 0xFF);
    s += (char)(v >> 8);
}

void put32(std::string& s, uint32_t v) {
    put16(s, (uint16_t)v);
    put16(s, (uint16_t)(v >> 16));
}

// An uncompressed BMP whose header claims `bits` per pixel, with a palette and
// grey pixel rows sized for that depth (or for 8 bits when the depth is not one).
std::string bmp_bytes(int width, int height, int bits, bool os2 = false) {
    const int data_bits = bits <= 32 ? bits : 8;
    const int colours = data_bits <= 8 ? 1 << data_bits : 0;
    const int row = (width * data_bits + 31) / 32 * 4;
    const uint32_t info = os2 ? 12 : 40;
    const uint32_t offset = 14 + info + colours * (os2 ? 3 : 4);
    std::string s = "BM";
    put32(s, offset + row * height);
    put32(s, 0);
    put32(s, offset);
    put32(s, info);
    if (os2) {
        put16(s, (uint16_t)width);
        put16(s, (uint16_t)height);
        put16(s, 1);
        put16(s, (uint16_t)bits);
    } else {
        put32(s, (uint32_t)width);
        put32(s, (uint32_t)height);
        put16(s, 1);
        put16(s, (uint16_t)bits);
        for (int i = 0; i < 6; i++) put32(s, 0);  // no compression, sizes and colour counts left to the reader
    }
    for (int i = 0; i < colours; i++) s += std::string(os2 ? 3 : 4, (char)(i * 255 / (colours - 1 ? colours - 1 : 1)));
    s += std::string((size_t)row * height, '\x01');
    return s;
}

}  // namespace

// The fuzzer's background picture claimed 16385 bits per pixel: SDL loaded it and
// then crashed converting it to the screen's format.
TEST(BackgroundPictureFile, DepthsSdlDecodesAreFittedAndOthersRefused) {
    GameFixture game;
    ASSERT_EQ(game.started(), 0);
    struct Case {
        int width, height, bits;
        bool os2;
        bool loads;
    };
    const Case cases[] = {
        {160, 120, 1, false, true}, {37, 11, 4, false, true}, {20, 15, 8, false, true},
        {13, 9, 16, false, true},   {17, 5, 24, false, true}, {200, 130, 32, false, true},
        {160, 120, 24, true, true}, {16, 4, 40, false, false}, {16, 4, 64, false, false},
        {16, 4, 257, false, false}, {16, 4, 16385, false, false}, {16, 4, 16385, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bits << " bits"
                                        << (c.os2 ? ", OS/2 header" : ""));
        game.folder.write_file("picture.bmp", bmp_bytes(c.width, c.height, c.bits, c.os2));
        SDL_Surface* s = load_background_picture("picture.bmp");
        if (!c.loads) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->w, BACKGROUND_WIDTH);
        EXPECT_EQ(s->h, BACKGROUND_HEIGHT);
        EXPECT_EQ(s->pitch, BACKGROUND_WIDTH * 2);
        EXPECT_EQ(s->format->BitsPerPixel, 16);
        SDL_FreeSurface(s);
    }
    // Too short to hold a header at all.
    game.folder.write_file("picture.bmp", "BM");
    EXPECT_EQ(load_background_picture("picture.bmp"), nullptr);
}

// The bar and the key images go through the same loader at start-up: the same
// header there leaves the picture out instead of crashing the game.
TEST(BackgroundPictureFile, StartUpPicturesWithAnUndecodableDepthAreLeftOut) {
    TempFolder folder;
    folder.link_media();
    std::filesystem::remove("Images");
    folder.copy_media_folder("Images");
    for (const char* name : {"Images/BottomBar.bmp", "Images/keyback.bmp", "Images/keyok.bmp", "Images/Title.bmp"})
        folder.write_file(name, bmp_bytes(16, 4, 16385));
    ASSERT_EQ(start_game_here(), 0);
    EXPECT_EQ(bottom_bar_image, nullptr);
    EXPECT_EQ(background_source, nullptr);
    for (int i = 0; i < 10; i++) run_frame();
    stop_game();
}
