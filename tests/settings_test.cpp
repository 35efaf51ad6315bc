// The settings file: defaults, short and odd files, the 100-byte image and its ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/startup.h"
#include "app/states.h"
#include "core/record.h"
#include "support/game_fixture.h"

namespace {
// Checks how settings travel between the global record and the 100 bytes of Skerrow.cfg.
// record_encode and record_decode map fields to fixed byte offsets; load_settings starts from the
// defaults, takes what the file holds, replaces values out of range and returns a text naming what
// it reset; save_settings writes the image back. start_game_here and stop_game run both ends of
// that path in a whole game. Several tests patch an image at a known offset, write it as the file
// and then inspect the global record, which outlives each test and so is wiped or reloaded before
// it is checked.
std::string record_bytes(const GameRecord& r) {
    uint8_t image[RECORD_BYTES];
    record_encode(r, image);
    return std::string((const char*)image, RECORD_BYTES);
}
}  // namespace

// Uses values whose bytes differ, so a swapped byte order or a shifted offset shows up in single
// bytes: 0x01020304 must put 0x04 at byte 0 and 0x01 at byte 3.
TEST(Settings, FieldOffsetsAreLittleEndianAndPacked) {
    GameRecord r{};
    r.lines_climbed = 0x01020304;
    r.score = 0x11223344;
    r.flame_colours = 0x0506;
    r.ship_colour = 0xA1B2;
    r.sfx_volume = 100;
    r.music_volume = 0x0708;
    r.record_slot = 9;
    // Eight letters and their terminator use 9 of the 12 bytes the name has in the image, from 60
    // to 71.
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
    // -2 is stored as FE FF FF FF, so the top byte of the last field, at 96 to 99, is 0xFF.
    EXPECT_EQ((uint8_t)b[99], 0xFF);
    GameRecord back{};
    record_decode((const uint8_t*)b.data(), back);
    // Encoding the decoded record must give the same 100 bytes, so a nonzero field that decoding
    // drops shows as a difference.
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
        // 1.5 in fixed point with 16 fraction bits: 1.5 * 65536 = 98304.
        EXPECT_EQ(record.max_speed, 98304);
        EXPECT_EQ(record.particle_gravity_y, 2621);
        EXPECT_EQ(record.ship_gravity_y, 3276);
        EXPECT_EQ(record.play_mode, PLAY_LIVE);
        EXPECT_TRUE(std::filesystem::is_directory("HiScore"));
        // Stopped here, while the folder still exists, so that the settings saved on the way out
        // can be read.
        stop_game();
        std::string saved = game.folder.read_file("Skerrow.cfg");
        EXPECT_EQ(saved.size(), 100u);
        // A save goes through this temporary name, which must be gone once the save is done.
        EXPECT_FALSE(std::filesystem::exists("Skerrow.cfg.tmp"));
    }
}

// A stored replay mode must not carry over into the new run, while the other stored values come
// through the start. The file saved at the stop then holds the live mode too.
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
    // Wipes the global, so the values checked below can only come from the file.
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

// Fields past the end of a short file keep their defaults; only the first 100
// bytes of a long one are read; a whole zero gravity is none a game can use.
TEST(Settings, ShortAndLongFilesKeepTheDefaultsOfWhatTheyDoNotHold) {
    // The sizes sit at field edges. The sound volume is bytes 44 and 45, the music volume 46 and
    // 47: a file of 46 bytes holds the first and leaves music at 64, one of 48 holds both and
    // music reads as the stored 0. 99 bytes end inside the last field.
    struct Case {
        size_t size;
        int16_t sfx, music;
    } cases[] = {{0, 64, 64}, {1, 64, 64}, {46, 30, 64}, {48, 30, 0}, {99, 30, 0}, {5000, 30, 0}};
    for (const Case& c : cases) {
        TempFolder folder;
        std::string bytes(c.size, '\0');
        for (size_t i = 100; i < c.size; i++) bytes[i] = 0x7F;
        // Byte 45 stays zero, so the little-endian value is 30 once both bytes are in the file.
        if (c.size > 45) bytes[44] = 30;  // sfx volume 30 when the file reaches it
        folder.write_file("Skerrow.cfg", bytes);
        record = GameRecord{};
        load_settings();
        EXPECT_EQ(record.sfx_volume, c.sfx) << c.size;
        EXPECT_EQ(record.music_volume, c.music) << c.size;
        // Files of up to 48 bytes end before the gravities, which start at byte 72, so the
        // defaults simply stay. At 99 and 5000 bytes the gravities are present as zeros and have
        // to be reset.
        EXPECT_EQ(record.particle_gravity_y, DEFAULT_PARTICLE_GRAVITY_Y) << c.size;
        EXPECT_EQ(record.ship_gravity_y, DEFAULT_SHIP_GRAVITY_Y) << c.size;
        EXPECT_EQ(record.max_speed, to_fixed(1.5f)) << c.size;
    }
}

// Values no menu could set are replaced by the defaults, with one line that names them.
TEST(Settings, ValuesNoMenuCouldSetAreReplacedByDefaults) {
    // One value patched into an otherwise default image. offset and bytes say where and how wide
    // it is; exactly one of f16 and f32 is set, matching that width, to pick the field read back.
    struct Case {
        int offset, bytes;
        int32_t stored;
        int16_t GameRecord::*f16;
        int32_t GameRecord::*f32;
        int32_t expected;
        const char* said;  // nullptr: nothing is said
    } cases[] = {
        {44, 2, 5000, &GameRecord::sfx_volume, nullptr, 64, "sound volume"},
        {44, 2, -3, &GameRecord::sfx_volume, nullptr, 64, "sound volume"},
        {44, 2, 128, &GameRecord::sfx_volume, nullptr, 128, nullptr},
        {46, 2, 32767, &GameRecord::music_volume, nullptr, 64, "music volume"},
        {46, 2, 0, &GameRecord::music_volume, nullptr, 0, nullptr},
        {52, 4, 77, nullptr, &GameRecord::record_slot, 0, "replay slot"},
        {52, 4, -1, nullptr, &GameRecord::record_slot, 0, "replay slot"},
        {52, 4, 9, nullptr, &GameRecord::record_slot, 9, nullptr},
        {40, 4, 9, nullptr, &GameRecord::skill, SKILL_EASY, "skill"},
        {40, 4, -5, nullptr, &GameRecord::skill, SKILL_EASY, "skill"},
        {40, 4, 1, nullptr, &GameRecord::skill, SKILL_HARD, nullptr},
        // A gravity that lets nothing fall, or flings it, resets the whole tuning.
        {84, 4, 0, nullptr, &GameRecord::ship_gravity_y, DEFAULT_SHIP_GRAVITY_Y, "gravity"},
        {84, 4, -1, nullptr, &GameRecord::ship_gravity_y, DEFAULT_SHIP_GRAVITY_Y, "gravity"},
        {76, 4, 40000, nullptr, &GameRecord::particle_gravity_y, DEFAULT_PARTICLE_GRAVITY_Y, "gravity"},
        {80, 4, -40000, nullptr, &GameRecord::ship_gravity_x, DEFAULT_SHIP_GRAVITY_X, "gravity"},
        // An edited tuning the game can play is kept, and said on the start menu instead.
        {84, 4, 5000, nullptr, &GameRecord::ship_gravity_y, 5000, nullptr},
        {72, 4, -300, nullptr, &GameRecord::particle_gravity_x, -300, nullptr},
        // The last game's palette is no setting: brought into range without a word.
        {36, 2, 300, &GameRecord::flame_colours, nullptr, 7, nullptr},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        uint8_t image[RECORD_BYTES];
        record_encode(default_record(), image);
        // The width matters because fields are packed: four bytes written at 44 would also
        // overwrite the music volume at 46. The casts keep negative values in two's complement, so
        // -3 is stored as FD FF.
        if (c.bytes == 2)
            put_le16(image + c.offset, (uint16_t)c.stored);
        else
            put_le32(image + c.offset, (uint32_t)c.stored);
        folder.write_file("Skerrow.cfg", std::string((const char*)image, RECORD_BYTES));
        const std::string said = load_settings();
        int32_t got = c.f16 ? record.*(c.f16) : record.*(c.f32);
        // The palette row shows bounding, not wrapping: 300 comes back as 7, where 300 mod 8 would
        // give 4.
        EXPECT_EQ(got, c.expected) << "offset " << c.offset << " stored " << c.stored;
        // Silence is checked as strictly as the message: an accepted value must give an empty
        // text, not merely one without the field's name.
        if (c.said)
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        else
            EXPECT_EQ(said, "") << "offset " << c.offset << " stored " << c.stored;
    }
}

// In these cases a name is kept whole or cleared whole, not cut to fit: 8 characters stay, 9 are
// cleared. Twelve letters fill the field without a terminator, so the check cannot count on
// finding one.
TEST(Settings, NamesTheKeyboardCannotTypeAreCleared) {
    struct Case {
        const char* name;  // 12 bytes are written, the rest zero
        const char* kept;
    } cases[] = {{"ZED", "ZED"}, {"A-B C", "A-B C"}, {"ABCDEFGH", "ABCDEFGH"}, {"ABCDEFGHI", ""},
                 {"AAAAAAAAAAAA", ""}, {"zed", ""}, {"A\x1b[2J", ""}};
    for (const Case& c : cases) {
        TempFolder folder;
        uint8_t image[RECORD_BYTES];
        record_encode(default_record(), image);
        memset(image + 60, 0, 12);
        // Copies no more than the field's 12 bytes; byte 72 already belongs to the gravity.
        memcpy(image + 60, c.name, std::min<size_t>(strlen(c.name), 12));
        folder.write_file("Skerrow.cfg", std::string((const char*)image, RECORD_BYTES));
        const std::string said = load_settings();
        EXPECT_STREQ(record.player_name, c.kept) << c.name;
        // A message is expected exactly when the name was cleared.
        EXPECT_EQ(said.empty(), c.kept[0] != '\0') << c.name << ": " << said;
    }
}

// The files of older versions (92 bytes, without the blast fields) and of this one.
TEST(Settings, OlderFilesKeepEveryFieldTheyHold) {
    GameRecord stored = default_record();
    stored.sfx_volume = 17;
    stored.record_slot = 4;
    stored.skill = SKILL_HARD;
    strcpy(stored.player_name, "ZED");
    stored.ship_gravity_y = 5000;
    stored.tuning_spare = 7;
    stored.blast_enabled = 1;
    stored.blast_stock = 3;
    uint8_t image[RECORD_BYTES];
    record_encode(stored, image);
    for (size_t size : {(size_t)92, (size_t)RECORD_BYTES}) {
        TempFolder folder;
        folder.write_file("Skerrow.cfg", std::string((const char*)image, size));
        // A short file is no fault in itself: the fields it lacks are filled in without a message.
        EXPECT_EQ(load_settings(), "") << size;
        EXPECT_EQ(record.sfx_volume, 17) << size;
        EXPECT_EQ(record.record_slot, 4) << size;
        EXPECT_EQ(record.skill, SKILL_HARD) << size;
        EXPECT_STREQ(record.player_name, "ZED") << size;
        EXPECT_EQ(record.ship_gravity_y, 5000) << size;
        EXPECT_EQ(record.tuning_spare, 7) << size;
        // The 92-byte file ends before the blast fields, so the stored 1 and 3 are not in it and
        // both fields take the default 0.
        EXPECT_EQ(record.blast_enabled, size == 92 ? 0 : 1) << size;
        EXPECT_EQ(record.blast_stock, size == 92 ? 0 : 3) << size;
    }
}

// An empty file, and one of all 0xFF bytes, as a full disk or a broken copy
// leaves them: the game starts with the standard game's settings, says so on
// stderr, and saves those.
TEST(Settings, EmptyAndAllOnesFilesStartTheStandardGame) {
    // Bytes of all 0xFF make an integer field read as -1, out of range for the skill, the volumes,
    // the replay slot and the ship's downward gravity. The empty file offers no field to read, so
    // every default stays.
    for (const std::string& bytes : {std::string(), std::string(RECORD_BYTES, '\xFF')}) {
        TempFolder folder;
        folder.link_media();
        folder.write_file("Skerrow.cfg", bytes);
        record = GameRecord{};
        // Only the start is captured; whatever the later stop prints is not counted.
        testing::internal::CaptureStderr();
        ASSERT_EQ(start_game_here(), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        const GameRecord d = default_record();
        EXPECT_EQ(record.skill, d.skill);
        EXPECT_EQ(record.sfx_volume, d.sfx_volume);
        EXPECT_EQ(record.music_volume, d.music_volume);
        EXPECT_EQ(record.record_slot, d.record_slot);
        EXPECT_STREQ(record.player_name, "");
        EXPECT_TRUE(record_default_tuning());
        // The empty file holds no bad value, so its name must not appear. The other one must list
        // each reset item, in exactly this order.
        if (bytes.empty()) {
            EXPECT_EQ(said.find("Skerrow.cfg"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("Skerrow.cfg: skill, sound volume, music volume, replay slot, name, gravity reset"),
                      std::string::npos)
                << said;
            // A single newline in the whole capture means the resets share one line and the start
            // printed no other.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        // The save at the stop replaces the damaged file, so decoding it again gives the default
        // values instead of -1.
        EXPECT_EQ(stop_game(), 0);
        GameRecord back{};
        const std::string saved = folder.read_file("Skerrow.cfg");
        ASSERT_EQ(saved.size(), (size_t)RECORD_BYTES);
        record_decode((const uint8_t*)saved.data(), back);
        EXPECT_EQ(back.ship_gravity_y, d.ship_gravity_y);
        EXPECT_EQ(back.particle_gravity_y, d.particle_gravity_y);
        EXPECT_EQ(back.music_volume, d.music_volume);
    }
}

// save_settings returns 1 once the file is written and 0 on failure; after a failure the previous
// file must still hold its old bytes.
TEST(Settings, UnwritableFolderKeepsTheOldFile) {
    TempFolder folder;
    record_set_defaults();
    record.sfx_volume = 5;
    ASSERT_EQ(save_settings(), 1);
    std::string before = folder.read_file("Skerrow.cfg");
    // A directory where the temporary file would go makes the write fail.
    std::filesystem::create_directory("Skerrow.cfg.tmp");
    // An entry inside keeps the directory from being removed as an empty one, which remove() can
    // do on POSIX systems.
    std::filesystem::create_directory("Skerrow.cfg.tmp/x");
    // Differs from the stored 5, so a save that got through would change the bytes compared below.
    record.sfx_volume = 99;
    EXPECT_EQ(save_settings(), 0);
    EXPECT_EQ(folder.read_file("Skerrow.cfg"), before);
}
