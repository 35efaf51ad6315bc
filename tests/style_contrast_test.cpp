// Black texts read on every shipped level style and on the menu pictures: the
// real screens, rendered headless, measured behind each caption.
//
// For a caption, the glyph pixels are those its drawing changes (the text drawn
// with the game's own draw_text on a white surface of the screen's format); the
// other pixels of its measured rectangle are what lies behind it. Their tenth
// percentile of relative luminance, L, gives the contrast against black,
// (L + 0.05) / 0.05, which must reach 4.5 twice: in every single frame with the
// particles' dots left out (their palettes are the game's, not the style's, and
// a burst may pass behind a caption for a moment), and over all the frames of
// every seed together with everything behind the caption counted, dots and all.
#include <SDL/SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/states.h"
#include "core/record.h"
#include "core/text.h"
#include "core/types.h"
#include "levels/levels.h"
#include "particles/debris.h"
#include "particles/particles.h"
#include "random/random.h"
#include "scores/scores.h"
#include "shapes/shape.h"
#include "support/game_fixture.h"
#include "support/style_screens.h"
#include "ui/menus.h"

namespace fs = std::filesystem;

namespace {

const double MIN_CONTRAST = 4.5;
const int W = 320;
const int H = 240;

// Misc generator seeds (each word above 16, or the generator keeps its own): they
// pick each page's rock pair, ship colour and exhaust.
const uint32_t MISC_SEEDS[][3] = {{12345u, 67890u, 13579u}, {40503u, 2654435761u, 97u}, {777u, 31337u, 4242u}};

struct Caption {
    std::string name;  // how the table calls it
    std::string text;
    int x, y;
};

double channel_to_linear(uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Relative luminance of every 16-bit screen pixel value, each channel spread
// over the display's full range as screen_rgb does.
double luminance(uint16_t pixel) {
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        SDL_Surface* one = create_screen_like_surface(1, 1, SDL_SWSURFACE);
        for (uint32_t v = 0; v < 65536; v++) {
            put_pixel16(one, 0, 0, (uint16_t)v);
            const std::vector<uint8_t> rgb = screen_rgb(one);
            t[v] = 0.2126 * channel_to_linear(rgb[0]) + 0.7152 * channel_to_linear(rgb[1]) +
                   0.0722 * channel_to_linear(rgb[2]);
        }
        SDL_FreeSurface(one);
        return t;
    }();
    return table[pixel];
}

double contrast_with_black(double l) { return (l + 0.05) / 0.05; }

// Glyph masks of texts drawn in black, kept per text and place.
class GlyphMasks {
public:
    GlyphMasks() {
        white_ = create_screen_like_surface(W, H, SDL_SWSURFACE);
        white_value_ = (uint16_t)SDL_MapRGB(white_->format, 255, 255, 255);
    }
    ~GlyphMasks() { SDL_FreeSurface(white_); }

    // 1 where the text changes the white surface, 2 where it covers it in full black.
    const std::vector<uint8_t>& of(const Caption& c) {
        const std::string key = c.text + "@" + std::to_string(c.x) + "," + std::to_string(c.y);
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        SDL_FillRect(white_, nullptr, white_value_);
        draw_text(white_, c.text.c_str(), (int16_t)c.x, (int16_t)c.y, 0, 0, 0);
        std::vector<uint8_t> mask((size_t)W * H, 0);
        SDL_LockSurface(white_);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint16_t v = get_pixel16(white_, x, y);
                mask[(size_t)y * W + x] = v == 0 ? 2 : v != white_value_ ? 1 : 0;
            }
        SDL_UnlockSurface(white_);
        return cache_[key] = mask;
    }

private:
    SDL_Surface* white_;
    uint16_t white_value_;
    std::map<std::string, std::vector<uint8_t>> cache_;
};

// How often each screen pixel value lay behind a caption.
typedef std::vector<uint64_t> Histogram;

double tenth_percentile_contrast(const Histogram& counts) {
    uint64_t total = 0;
    for (uint64_t n : counts) total += n;
    if (total == 0) return 0.0;
    std::vector<std::pair<double, uint64_t>> by_light;
    for (size_t v = 0; v < counts.size(); v++)
        if (counts[v]) by_light.push_back({luminance((uint16_t)v), counts[v]});
    std::sort(by_light.begin(), by_light.end());
    const uint64_t rank = (uint64_t)std::ceil(0.1 * (double)total);
    uint64_t seen = 0;
    for (const auto& [l, n] : by_light) {
        seen += n;
        if (seen >= rank) return contrast_with_black(l);
    }
    return contrast_with_black(by_light.back().first);
}

struct Measure {
    double contrast;  // behind the text, less the particles' dots
    double with_sparks;  // behind the text, dots and all
    int solid_pixels;  // of the text, where it is fully black
    int solid_on_screen;  // of those, the ones black on the screen: the text is drawn where measured
    int background_pixels;
};

double tenth_percentile_contrast(std::vector<double>& lums) {
    if (lums.empty()) return 0.0;
    // Nearest rank: nine tenths of the pixels are at least this light.
    const size_t rank = (size_t)std::ceil(0.1 * lums.size()) - 1;
    std::nth_element(lums.begin(), lums.begin() + rank, lums.end());
    return contrast_with_black(lums[rank]);
}

// The screen pixels of the particles drawn in the last frame. Their palettes
// are the game's own, the same on every style, so they are kept apart.
std::vector<uint8_t> spark_mask() {
    std::vector<uint8_t> mask((size_t)W * H, 0);
    for (int i = 0; i < dot_count && i < MAX_PARTICLES; i++)
        for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++) {
                const int x = particle_dots[i].x * 2 + dx, y = particle_dots[i].y * 2 + dy;
                if (x >= 0 && y >= 0 && x < W && y < H) mask[(size_t)y * W + x] = 1;
            }
    return mask;
}

// The caption's rectangle on the screen (locked), less the glyph pixels of every text on it.
Measure measure(const Caption& c, const std::vector<const std::vector<uint8_t>*>& glyphs,
                const std::vector<uint8_t>& sparks, GlyphMasks& masks, Histogram& pooled) {
    int w = 0, h = 0;
    measure_text(c.text.c_str(), &w, &h);
    const std::vector<uint8_t>& own = masks.of(c);
    std::vector<double> ground, all;
    int solid = 0, solid_black = 0;
    for (int y = std::max(0, c.y); y < std::min(H, c.y + h); y++)
        for (int x = std::max(0, c.x); x < std::min(W, c.x + w); x++) {
            const size_t i = (size_t)y * W + x;
            const uint16_t pixel = get_pixel16(::screen, x, y);
            if (own[i] == 2) {
                solid++;
                solid_black += pixel == 0;
            }
            bool glyph = false;
            for (const std::vector<uint8_t>* m : glyphs) glyph = glyph || (*m)[i];
            if (glyph) continue;
            const double l = luminance(pixel);
            all.push_back(l);
            pooled[pixel]++;
            if (!sparks[i]) ground.push_back(l);
        }
    const int n = (int)ground.size();
    return {tenth_percentile_contrast(ground), tenth_percentile_contrast(all), solid, solid_black, n};
}

// Measures the captions on the current screen; keeps the worst figure per caption.
class Table {
public:
    void screen(const std::string& row, const std::vector<Caption>& captions, GlyphMasks& masks) {
        std::vector<const std::vector<uint8_t>*> glyphs;
        for (const Caption& c : captions) glyphs.push_back(&masks.of(c));
        const std::vector<uint8_t> sparks = spark_mask();
        SDL_LockSurface(::screen);
        std::vector<Measure> measured;
        for (const Caption& c : captions) measured.push_back(measure(c, glyphs, sparks, masks, pooled(row, c.name)));
        SDL_UnlockSurface(::screen);
        for (size_t k = 0; k < captions.size(); k++) {
            const Caption& c = captions[k];
            const Measure& m = measured[k];
            EXPECT_GT(m.solid_pixels, 0) << row << " / " << c.name << ": \"" << c.text << "\" has no solid pixel";
            // The ship may cross a number; most of the text is still there, in black.
            EXPECT_GE(m.solid_on_screen, m.solid_pixels * 8 / 10)
                << row << " / " << c.name << ": \"" << c.text << "\" is not on the screen where it is measured";
            EXPECT_GT(m.background_pixels, 0) << row << " / " << c.name;
            keep(row, c.name, {true, m.contrast, m.with_sparks});
        }
    }

    void expect_readable() const {
        for (const std::string& row : rows_)
            for (const std::string& name : columns_for_.at(row)) {
                const double c = worst_.at(row).at(name).contrast;
                EXPECT_GE(c, MIN_CONTRAST) << row << " / " << name << ": contrast " << c
                                           << ":1 against black in its worst frame";
                const double all = tenth_percentile_contrast(pooled_.at(row).at(name));
                EXPECT_GE(all, MIN_CONTRAST) << row << " / " << name << ": contrast " << all
                                             << ":1 against black over all frames, particles counted";
            }
    }

    void merge(const Table& other) {
        for (const std::string& row : other.rows_)
            for (const std::string& name : other.columns_for_.at(row)) {
                keep(row, name, other.worst_.at(row).at(name));
                Histogram& mine = pooled(row, name);
                const Histogram& theirs = other.pooled_.at(row).at(name);
                for (size_t v = 0; v < mine.size(); v++) mine[v] += theirs[v];
            }
    }

    bool empty() const { return rows_.empty(); }

    void print() const {
        for (const std::string& row : rows_) {
            printf("contrast %-22s", row.c_str());
            for (const std::string& name : columns_for_.at(row))
                printf(" | %s %5.2f (%5.2f, all %5.2f)", name.c_str(), worst_.at(row).at(name).contrast,
                       worst_.at(row).at(name).with_sparks, tenth_percentile_contrast(pooled_.at(row).at(name)));
            printf("\n");
        }
        fflush(stdout);
    }

private:
    Histogram& pooled(const std::string& row, const std::string& name) {
        Histogram& h = pooled_[row][name];
        if (h.empty()) h.assign(65536, 0);
        return h;
    }

    struct Worst {
        bool seen = false;
        double contrast = 0;
        double with_sparks = 0;
    };

    void keep(const std::string& row, const std::string& name, const Worst& w) {
        if (std::find(rows_.begin(), rows_.end(), row) == rows_.end()) rows_.push_back(row);
        if (order_.insert(row + "\n" + name).second) columns_for_[row].push_back(name);
        Worst& mine = worst_[row][name];
        mine.contrast = mine.seen ? std::min(mine.contrast, w.contrast) : w.contrast;
        mine.with_sparks = mine.seen ? std::min(mine.with_sparks, w.with_sparks) : w.with_sparks;
        mine.seen = true;
    }

    std::vector<std::string> rows_;
    std::map<std::string, std::vector<std::string>> columns_for_;
    std::set<std::string> order_;
    std::map<std::string, std::map<std::string, Worst>> worst_;
    std::map<std::string, std::map<std::string, Histogram>> pooled_;
};

std::vector<Caption> hud_numbers() {
    char text[5][16];
    snprintf(text[0], sizeof text[0], "%03d", record.stage);
    snprintf(text[1], sizeof text[1], "%05d", record.lines_climbed);
    snprintf(text[2], sizeof text[2], "%02d", record.countdown);
    snprintf(text[3], sizeof text[3], "%d", record.lives);
    snprintf(text[4], sizeof text[4], "%06d", record.score);
    return {{"hud stage", text[0], 18, 226},
            {"hud lines", text[1], 80, 226},
            {"hud countdown", text[2], 164, 226},
            {"hud lives", text[3], 216, 226},
            {"hud score", text[4], 270, 226}};
}

std::vector<Caption> replay_captions() {
    const char* variant = record.mode == MODE_CLASSIC ? "Classic " : record.mode == MODE_ARCADE ? "Arcade " : "Adrenaline ";
    const char* skill = record.skill == SKILL_EASY ? "Easy" : record.skill == SKILL_HARD ? "HARD" : "";
    return {{"replay line 1", "Replay - Select key to exit", 0, 0},
            {"replay line 2", std::string(variant) + skill, 0, 212}};
}

Caption game_over_caption() {
    int w = 0, h = 0;
    measure_text("GAME OVER", &w, &h);
    return {"GAME OVER", "GAME OVER", W / 2 - w / 2, H / 2 - h / 2};
}

template <typename A, typename B>
std::vector<A> joined(std::vector<A> a, const B& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Table& results() {
    static Table table;
    return table;
}

// The table of every case run in this process: one case under ctest, all of them
// when the test program is run by hand with --gtest_filter='*Contrast*'.
class PrintTable : public ::testing::Environment {
public:
    void TearDown() override {
        if (results().empty()) return;
        printf("contrast against black (at least %.1f:1 needed): the worst frame of every seed with the\n"
               "particles' dots left out; in brackets the worst frame with them, and all frames together with them\n",
               MIN_CONTRAST);
        results().print();
    }
};
const auto* const print_table = ::testing::AddGlobalTestEnvironment(new PrintTable);

// The texts of a menu page, grouped as the table shows them: the page title, its
// rows, and everything else on it.
std::vector<Caption> menu_page_texts(int page) {
    std::vector<Caption> out;
    auto title = [&](const std::string& text) {
        int w = 0, h = 0;
        measure_text(text.c_str(), &w, &h);
        out.push_back({"title", text, W / 2 - w / 2, MENU_TITLE_Y});
    };
    auto text = [&](const char* group, const std::string& t, int x, int y) {
        if (t.find_first_not_of(' ') != std::string::npos) out.push_back({group, t, x, y});
    };
    auto rows = [&](const char (*r)[MENU_ROW_CHARS], int count) {
        for (int i = 0; i < count; i++) text("rows", r[i], MENU_TEXT_X, MENU_TOP_Y + MENU_ROW_STEP * i);
    };
    auto row_y = [](int row) { return MENU_TOP_Y + MENU_ROW_STEP * row; };
    char buffer[64];
    switch (page) {
    case STATE_MAIN_MENU:
        title("Main Menu");
        rows(MAIN_MENU_ROWS, MAIN_MENU_ROW_COUNT);
        snprintf(buffer, sizeof buffer, "Slot %d", replay_slot);
        text("extras", buffer, MENU_VALUE_X, row_y(4));
        text("extras", MENU_FOOTER, MENU_TEXT_X, H - 14);
        break;
    case STATE_START_MENU:
        title("Start Game Menu");
        rows(START_MENU_ROWS, START_MENU_ROW_COUNT);
        text("extras", "1 Life only", MENU_TEXT_X, 146);
        break;
    case STATE_OPTIONS:
        title("Options Menu");
        rows(OPTIONS_ROWS, OPTIONS_ROW_COUNT);
        for (int r = 0; r < OPTIONS_ROW_COUNT; r++) {
            options_row_value(r, buffer, sizeof buffer);
            text("extras", buffer, MENU_VALUE_X, row_y(r));
        }
        break;
    case STATE_CONTROLS:
        title("Controls");
        for (int r = 0; r < CONTROLS_ROW_COUNT; r++) {
            text("rows", CONTROLS_ROWS[r].action, CONTROLS_ACTION_X, row_y(r));
            text("extras", CONTROLS_ROWS[r].key, CONTROLS_KEY_X, row_y(r));
            text("extras", CONTROLS_ROWS[r].pad, CONTROLS_PAD_X, row_y(r));
        }
        break;
    case STATE_CREDITS:
        title("Credits");
        rows(CREDITS_ROWS, CREDITS_ROW_COUNT);
        break;
    case STATE_HOW_TO_PLAY:
        title("How to play");
        rows(HOW_TO_PLAY_ROWS, HOW_TO_PLAY_ROW_COUNT);
        break;
    case STATE_NAME_ENTRY:
        title("Enter your Name");
        text("rows", record.player_name, 120, 76);
        for (int k = 0; k < KEY_DELETE; k++) {
            const std::string key(1, (char)(KEY_TABLE[k].character & 0xFF));
            int w = 0, h = 0;
            measure_text(key.c_str(), &w, &h);
            text("extras", key, KEYBOARD_X + KEY_TABLE[k].x + 8 - w / 2, KEYBOARD_Y + KEY_TABLE[k].y + 2);
        }
        break;
    case STATE_HIGH_SCORES:
        title(high_score_title(buffer, sizeof buffer, score_page));
        for (int r = 0; r < SCORE_TABLE_ROWS; r++) {
            const ScoreEntry& e = score_table.rows[r];
            snprintf(buffer, sizeof buffer, "%05u", (unsigned)e.score);
            text("rows", buffer, MENU_TEXT_X, row_y(r));
            snprintf(buffer, sizeof buffer, "%05d", (int)e.lines);
            text("rows", buffer, 150, row_y(r));
            snprintf(buffer, sizeof buffer, "%.8s", e.name);
            text("rows", buffer, 250, row_y(r));
        }
        text("extras", "Back", MENU_TEXT_X, row_y(HIGH_SCORE_BACK_ROW));
        text("extras", "Left/Right for more", MENU_TEXT_X, 160);
        break;
    default: break;
    }
    return out;
}

const int MENU_PAGES[] = {STATE_MAIN_MENU, STATE_START_MENU, STATE_OPTIONS,   STATE_CONTROLS,
                          STATE_CREDITS,   STATE_HOW_TO_PLAY, STATE_NAME_ENTRY, STATE_HIGH_SCORES};
const char* const MENU_PAGE_NAMES[] = {"main", "start", "options", "controls", "credits", "how to play", "name", "scores"};

// One drawing of the page from the same state every time: no sparks or debris,
// the cursor star as it was. Without the font the page draws everything but its texts.
std::vector<uint16_t> draw_page(int page, bool with_texts) {
    const Shape star = cursor_star;
    ShapeVertex vertices[8];
    std::copy(cursor_star_vertices, cursor_star_vertices + 8, vertices);
    reset_particles();
    reset_debris();
    game_state = menu_page = page;
    menu_cursor = 0;
    TTF_Font* font = game_font;
    if (!with_texts) game_font = nullptr;
    render_state();
    game_font = font;
    cursor_star = star;
    std::copy(vertices, vertices + 8, cursor_star_vertices);
    std::vector<uint16_t> pixels((size_t)W * H);
    SDL_LockSurface(screen);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) pixels[(size_t)y * W + x] = get_pixel16(screen, x, y);
    SDL_UnlockSurface(screen);
    return pixels;
}

class StyleContrast : public ::testing::TestWithParam<int> {};
std::string style_name(const ::testing::TestParamInfo<int>& info) { return SHIPPED_STYLES[info.param]; }

class MenuContrast : public ::testing::TestWithParam<const char*> {};


}  // namespace

TEST(StyleContrastSetup, TheMediaShipExactlyTheStylesMeasuredHere) {
    std::set<std::string> shipped;
    for (const auto& entry : fs::directory_iterator(fs::path(SKERROW_MEDIA_DIR) / "bscript"))
        shipped.insert(entry.path().filename().string());
    std::set<std::string> measured;
    for (const char* s : SHIPPED_STYLES) measured.insert(std::string(s) + ".lev");
    EXPECT_EQ(shipped, measured);
}

// The game-over screen, and the flight frames of a replay with both captions and
// the heads-up numbers, for every stored game, each with its own misc seed.
TEST_P(StyleContrast, FieldCaptionsReadOnTheStyle) {
    const std::string style = SHIPPED_STYLES[GetParam()];
    TempFolder folder;
    offer_only_style(folder, style);
    folder.link_media();
    TestControls controls;
    ASSERT_EQ(start_game_here(), 0);
    ASSERT_EQ(level_style_count, 1);
    GlyphMasks masks;
    Table table;
    const std::string flight = style + " flight", over = style + " game over";
    for (size_t r = 0; r < sizeof STORED_REPLAYS / sizeof *STORED_REPLAYS; r++) {
        const char* replay = STORED_REPLAYS[r];
        SCOPED_TRACE(replay);
        fs::copy_file(stored_replay_path(replay), fs::path(folder.path()) / "replay0",
                      fs::copy_options::overwrite_existing);
        misc_random_seed(MISC_SEEDS[r][0], MISC_SEEDS[r][1], MISC_SEEDS[r][2]);
        int flight_frames = 0, game_over_frames = 0;
        const int frames = play_replay_to_game_over(controls, "replay0", 30000, [&] {
            // The explosion's sparks are the same on every style; flight frames are where the style shows.
            if (game_state == STATE_PLAYING && !paused) {
                table.screen(flight, joined(replay_captions(), hud_numbers()), masks);
                flight_frames++;
            } else if (game_state == STATE_GAME_OVER) {
                table.screen(over, joined(std::vector<Caption>{game_over_caption()}, hud_numbers()), masks);
                game_over_frames++;
            }
        });
        ASSERT_GT(frames, 1000) << "the stored game played";
        EXPECT_STREQ(level_style.background_name, (style + ".bmp").c_str());
        EXPECT_GT(flight_frames, 1000);
        ASSERT_EQ(game_over_frames, 1) << "the replay ended on the game-over screen";
        // The game-over screen stays: a second later the last debris has settled.
        for (int i = 0; i < 40 && game_state == STATE_GAME_OVER; i++) {
            run_frame();
            table.screen(over, joined(std::vector<Caption>{game_over_caption()}, hud_numbers()), masks);
        }
        controls.key(SDLK_x);
        for (int i = 0; i < 3 && game_state == STATE_GAME_OVER; i++) run_frame();
        controls.clear();
        input_latch = 0;
    }
    results().merge(table);
    table.expect_readable();
    stop_game();
}

INSTANTIATE_TEST_SUITE_P(Styles, StyleContrast, ::testing::Range(0, SHIPPED_STYLE_COUNT), style_name);

// Every menu page over the menu picture. The title picture shows under no page,
// but stands in for the menu picture here so that a page drawn over it reads too.
TEST_P(MenuContrast, PagesReadOverThePicture) {
    const std::string picture = GetParam();
    TempFolder folder;
    folder.copy_media_folder("Images");
    if (picture != "back0")
        fs::copy_file(fs::path(folder.path()) / "Images" / (picture + ".bmp"),
                      fs::path(folder.path()) / "Images" / "back0.bmp", fs::copy_options::overwrite_existing);
    folder.link_media();
    TestControls controls;
    ASSERT_EQ(start_game_here(), 0);
    choose_background(BACKGROUND_MENU);
    snprintf(record.player_name, sizeof record.player_name, "PILOT");
    score_page = 0;
    load_score_table();
    GlyphMasks masks;
    Table table;
    for (size_t p = 0; p < sizeof MENU_PAGES / sizeof *MENU_PAGES; p++) {
        const int page = MENU_PAGES[p];
        SCOPED_TRACE(MENU_PAGE_NAMES[p]);
        const std::vector<Caption> texts = menu_page_texts(page);
        // Every text the page draws is one this test measures.
        const std::vector<uint16_t> bare = draw_page(page, false);
        const std::vector<uint16_t> full = draw_page(page, true);
        std::vector<uint8_t> listed((size_t)W * H, 0);
        for (const Caption& c : texts) {
            const std::vector<uint8_t>& m = masks.of(c);
            for (size_t i = 0; i < listed.size(); i++) listed[i] |= m[i];
        }
        int unlisted = 0, drawn = 0;
        for (size_t i = 0; i < full.size(); i++)
            if (full[i] != bare[i]) {
                drawn++;
                unlisted += !listed[i];
            }
        EXPECT_GT(drawn, 100);
        EXPECT_EQ(unlisted, 0) << "texts drawn on the page that are not measured";
        table.screen(picture + " " + MENU_PAGE_NAMES[p], texts, masks);
    }
    results().merge(table);
    table.expect_readable();
    stop_game();
}

INSTANTIATE_TEST_SUITE_P(Pictures, MenuContrast, ::testing::Values("back0", "Title"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
