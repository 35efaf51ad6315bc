// The start-up tables at the values the game relies on.
#include <gtest/gtest.h>

#include "core/tables.h"

TEST(Tables, TrigEntries) {
    build_trig_tables();
    EXPECT_EQ(cos_table[0], 65536);
    EXPECT_EQ(cos_deg_table[0], 65536);
    EXPECT_EQ(sin_table[0], 0);
    // A tiny negative cosine truncates to 0.
    EXPECT_EQ(cos_table[256], 0);
    EXPECT_EQ(cos_deg_table[90], 0);
    EXPECT_EQ(sin_table[256], 65536);
    EXPECT_EQ(sin_table[768], -65536);
    EXPECT_EQ(cos_table[512], -65536);
    EXPECT_EQ(sin_deg_table[270], -65536);
    // Thrust is a sixth of these: 10922 straight up.
    EXPECT_EQ(sin_table[768] / 6, -10922);
    for (int j = 0; j < 1024; j++) {
        ASSERT_LE(cos_table[j], 65536);
        ASSERT_GE(cos_table[j], -65536);
    }
}

TEST(Tables, RefractionOffsets) {
    build_refraction_table();
    struct {
        int d, expected;
    } cases[] = {{-256, 36}, {-100, 14}, {20, 2}, {64, 9}, {-7, 0}, {0, 0}, {7, 0}, {254, 36}};
    for (auto c : cases) EXPECT_EQ(refraction_offset(c.d), c.expected) << "d " << c.d;
    for (int d = -252; d <= 252; d++) {
        ASSERT_GE(refraction_offset(d), 0);
        ASSERT_LE(refraction_offset(d), 36);
        ASSERT_EQ(refraction_offset(d), refraction_offset(-d)) << d;
    }
    // Differences beyond the table take its nearest end instead of reading outside it.
    EXPECT_EQ(refraction_offset(-40000), refraction_offset(-256));
    EXPECT_EQ(refraction_offset(255), refraction_offset(254));
    EXPECT_EQ(refraction_offset(65535), refraction_offset(254));
}
