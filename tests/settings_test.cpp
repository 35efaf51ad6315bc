// The settings file: defaults, short and odd files, the 100-byte image and its ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/startup.h"
#include "app/states.h"
#include "core/record.h"
#include "support/game_fixture.h"

namespace {
std::string record_bytes(const GameRecord& r) {
    uint8_t image[RECORD_BYTES];
    record_encode(r, image);
    return std::string((const char*)image, RECORD_BYTES);
}
}  // namespace

TEST(Settings, FieldOffsetsAreLittleEndianAndPacked) {
    GameRecord r{};
    r.lines_climbed = 0x01020304;
    r.score = 0x11223344;
    r.flame_colours = 0x0506;
    r.ship_colour = 0xA1B2;
    r.sfx_volume = 100;
    r.music_volume = 0x0708;
    r.record_slot = 9;
    strcpy(r.player_name, "ABCDEFGH");
    r.particle_gravity_y = 2621;
    r.blast_stock = -2;
    std::string b = record_bytes(r);
    ASSERT_EQ(b.size(), 100u);
    EXPECT_EQ((uint8_t)b[0], 0x04);
    EXPECT_EQ((uint8_t)b[3], 0x01);
    EXPECT_EQ((uint8_t)b[28], 0x44);
    EXPECT_EQ((uint8_t)b[36], 0x06);
    EXPECT_EQ((uint8_t)b[38], 0xB2);
    EXPECT_EQ((uint8_t)b[44], 100);
    EXPECT_EQ((uint8_t)b[46], 0x08);
    EXPECT_EQ((uint8_t)b[52], 9);
    EXPECT_EQ(b.substr(60, 8), "ABCDEFGH");
    EXPECT_EQ(get_le32((const uint8_t*)b.data() + 76), 2621u);
    EXPECT_EQ((uint8_t)b[99], 0xFF);
    GameRecord back{};
    record_decode((const uint8_t*)b.data(), back);
    EXPECT_EQ(record_bytes(back), b);
}

TEST(Settings, FirstRunDefaultsAndExactly100BytesSaved) {
    {
        GameFixture game;
        ASSERT_EQ(game.started(), 0);
        EXPECT_EQ(record.sfx_volume, 64);
        EXPECT_EQ(record.music_volume, 64);
        EXPECT_EQ(record.skill, SKILL_EASY);
        EXPECT_EQ(record.record_slot, 0);
        EXPECT_EQ(record.player_name[0], '\0');
        EXPECT_EQ(record.max_speed, 98304);
        EXPECT_EQ(record.particle_gravity_y, 2621);
        EXPECT_EQ(record.ship_gravity_y, 3276);
        EXPECT_EQ(record.play_mode, PLAY_LIVE);
        EXPECT_TRUE(std::filesystem::is_directory("HiScore"));
        stop_game();
        std::string saved = game.folder.read_file("Skerrow.cfg");
        EXPECT_EQ(saved.size(), 100u);
        EXPECT_FALSE(std::filesystem::exists("Skerrow.cfg.tmp"));
    }
}

TEST(Settings, StoredReplayModeStartsLiveAndValuesSurvive) {
    TempFolder folder;
    folder.link_media();
    record_set_defaults();
    record.play_mode = PLAY_REPLAY;
    record.sfx_volume = 17;
    record.ship_gravity_y = 5000;
    strcpy(record.player_name, "ZED");
    record.blast_enabled = 1;
    record.blast_stock = 3;
    uint8_t image[RECORD_BYTES];
    record_encode(record, image);
    folder.write_file("Skerrow.cfg", std::string((const char*)image, RECORD_BYTES));
    record = GameRecord{};
    ASSERT_EQ(start_game_here(), 0);
    EXPECT_EQ(record.play_mode, PLAY_LIVE);
    EXPECT_EQ(record.sfx_volume, 17);
    EXPECT_EQ(record.ship_gravity_y, 5000);
    EXPECT_STREQ(record.player_name, "ZED");
    EXPECT_EQ(record.blast_stock, 3);
    stop_game();
    std::string saved = folder.read_file("Skerrow.cfg");
    ASSERT_EQ(saved.size(), 100u);
    GameRecord back{};
    record_decode((const uint8_t*)saved.data(), back);
    EXPECT_EQ(back.play_mode, PLAY_LIVE);
    EXPECT_EQ(back.ship_gravity_y, 5000);
}

TEST(Settings, ShortAndLongFiles) {
    struct Case {
        size_t size;
    } cases[] = {{0}, {1}, {47}, {99}, {5000}};
    for (Case c : cases) {
        TempFolder folder;
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < c.size; i++) bytes[i] = (char)(i < 100 ? 0 : 0x7F);
        if (c.size > 45) bytes[44] = 30;  // sfx volume 30 when the file reaches it
        folder.write_file("Skerrow.cfg", bytes);
        record_set_defaults();
        load_settings();
        // A short file fills only the start: no defaults for the rest.
        EXPECT_EQ(record.music_volume, 0) << c.size;
        EXPECT_EQ(record.particle_gravity_y, 0) << c.size;
        EXPECT_EQ(record.sfx_volume, c.size > 45 ? 30 : 0) << c.size;
    }
}

TEST(Settings, OutOfRangeValuesAreBroughtIntoRange) {
    struct Case {
        int offset, bytes;
        int32_t stored;
        int16_t GameRecord::*f16;
        int32_t GameRecord::*f32;
        int32_t expected;
    } cases[] = {
        {44, 2, 5000, &GameRecord::sfx_volume, nullptr, 128},
        {44, 2, -3, &GameRecord::sfx_volume, nullptr, 0},
        {46, 2, 32767, &GameRecord::music_volume, nullptr, 128},
        {52, 4, 77, nullptr, &GameRecord::record_slot, 9},
        {52, 4, -1, nullptr, &GameRecord::record_slot, 0},
        {40, 4, 9, nullptr, &GameRecord::skill, SKILL_HARD},
        {40, 4, -5, nullptr, &GameRecord::skill, SKILL_EASY},
        {36, 2, 300, &GameRecord::flame_colours, nullptr, 7},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        record_set_defaults();
        uint8_t image[RECORD_BYTES];
        record_encode(record, image);
        if (c.bytes == 2)
            put_le16(image + c.offset, (uint16_t)c.stored);
        else
            put_le32(image + c.offset, (uint32_t)c.stored);
        folder.write_file("Skerrow.cfg", std::string((const char*)image, RECORD_BYTES));
        load_settings();
        int32_t got = c.f16 ? record.*(c.f16) : record.*(c.f32);
        EXPECT_EQ(got, c.expected) << "offset " << c.offset << " stored " << c.stored;
    }
    // A name without a terminator is cut so it stays a text.
    TempFolder folder;
    record_set_defaults();
    uint8_t image[RECORD_BYTES];
    record_encode(record, image);
    memset(image + 60, 'A', 12);
    folder.write_file("Skerrow.cfg", std::string((const char*)image, RECORD_BYTES));
    load_settings();
    EXPECT_EQ(strlen(record.player_name), 11u);
}

TEST(Settings, UnwritableFolderKeepsTheOldFile) {
    TempFolder folder;
    record_set_defaults();
    record.sfx_volume = 5;
    ASSERT_EQ(save_settings(), 1);
    std::string before = folder.read_file("Skerrow.cfg");
    // A directory where the temporary file would go makes the write fail.
    std::filesystem::create_directory("Skerrow.cfg.tmp");
    std::filesystem::create_directory("Skerrow.cfg.tmp/x");
    record.sfx_volume = 99;
    EXPECT_EQ(save_settings(), 0);
    EXPECT_EQ(folder.read_file("Skerrow.cfg"), before);
}
