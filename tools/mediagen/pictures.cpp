// The fixed pictures: title, menu backdrop, heads-up bar and the two on-screen keyboard keys.
#include "mediagen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Texts may be drawn over the menu pictures: nothing in them may be darker than the level styles allow.
bool light_enough(const char* name, const Image& img)
{
    const float floor = 0.2f;
    float darkest = darkest_luminance(img);
    if (darkest < floor)
        std::fprintf(stderr, "mediagen: picture %s is too dark (luminance %.3f, at least %.3f)\n", name, darkest, floor);
    return darkest >= floor;
}

const int FIELD_W = 160;  // pictures are made for the half-resolution play field
const int FIELD_H = 120;

// Jagged rock in the game's own look: a lighter edge over a textured fill.
void paint_rock_floor(Image& img, uint32_t seed)
{
    std::vector<float> top(size_t(img.width));
    for (int x = 0; x < img.width; ++x) {
        float walls = 40.0f * std::pow(std::fabs(x - 80.0f) / 80.0f, 3.0f);
        top[size_t(x)] = 104.0f - walls - 14.0f * fbm(x * 0.06f, 3.0f, seed, 4);
    }
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            float t = top[size_t(x)];
            if (y < t)
                continue;
            float grain = fbm(x * 0.25f, y * 0.25f, seed + 9, 3);
            Colour fill = mix(Colour{152, 124, 194}, Colour{182, 152, 214}, grain);
            bool edge = y < t + 1.5f || (x > 0 && y < top[size_t(x - 1)]) || (x + 1 < img.width && y < top[size_t(x + 1)]);
            img.at(x, y) = edge ? Colour{240, 228, 255} : fill;
        }
}

// The player's ship as a one-pixel outline, nose up, with a trail of exhaust below it.
void paint_ship(Image& img, float cx, float cy)
{
    const float outline[][2] = {{0, -6}, {4, 4}, {1.5f, 2}, {-1.5f, 2}, {-4, 4}, {0, -6}};
    for (int i = 0; i + 1 < 6; ++i)
        draw_segment(img, cx + outline[i][0], cy + outline[i][1], cx + outline[i + 1][0], cy + outline[i + 1][1], 1.0f,
                     {236, 50, 124});
    Rng rng(77);
    const Colour flame[3] = {{255, 240, 120}, {255, 160, 40}, {230, 60, 30}};
    for (int i = 0; i < 40; ++i) {
        float d = rng.range(0, 1);
        float x = cx + rng.range(-1.6f, 1.6f) * (0.5f + 2.0f * d);
        float y = cy + 4 + d * 16;
        Colour c = flame[std::min(2, int(d * 3))];
        blend(img, int(x), int(y), c, 1.0f - 0.6f * d);
    }
}

// Title: a dawn sky with a pastel nebula, a ringed planet and a moon over the rock,
// light all over like the level styles.
bool make_title(const std::string& path)
{
    Image img(FIELD_W, FIELD_H);
    vertical_gradient(img, {{0.0f, {150, 170, 232}}, {0.55f, {232, 200, 226}}, {1.0f, {255, 218, 186}}});

    // A nebula of two hues, with its shape pulled around by a second noise field.
    for (int y = 0; y < FIELD_H; ++y)
        for (int x = 0; x < FIELD_W; ++x) {
            float wx = fbm(x * 0.02f, y * 0.02f, 11, 3), wy = fbm(x * 0.02f + 5, y * 0.02f + 5, 12, 3);
            float n = fbm(x * 0.022f + 2.5f * wx, y * 0.03f + 2.5f * wy, 13, 5);
            float band = std::exp(-std::pow((y - 0.35f * x - 20) / 38.0f, 2.0f));
            float glow = smoothstep(0.35f, 0.8f, n) * band;
            Colour hue = mix(Colour{255, 160, 214}, Colour{150, 214, 250}, smoothstep(0.3f, 0.7f, wx));
            img.at(x, y) = mix(img.at(x, y), hue, 0.7f * glow);
            img.at(x, y) = mix(img.at(x, y), Colour{255, 252, 255}, 0.6f * glow * glow);
        }
    Rng sparkles(2024);
    for (int i = 0; i < 70; ++i) {
        int x = sparkles.below(FIELD_W), y = sparkles.below(FIELD_H * 2 / 3);
        blend(img, x, y, {255, 255, 255}, sparkles.range(0.3f, 0.9f));
    }

    // A ringed planet on the right and a small moon on the left.
    const float pcx = 134, pcy = 66, pr = 12;
    for (int y = 0; y < FIELD_H; ++y)
        for (int x = 0; x < FIELD_W; ++x) {
            float dx = (x + 0.5f - pcx) / pr, dy = (y + 0.5f - pcy) / pr;
            float d2 = dx * dx + dy * dy;
            if (d2 > 1.0f)
                continue;
            float light = 0.72f + 0.28f * clamp01(0.25f + 0.9f * (-0.6f * dx - 0.5f * dy + 0.6f * std::sqrt(1 - d2)));
            float bands = fbm(0.8f * dx, 4.0f * dy, 31, 3);
            Colour c = mix(Colour{240, 160, 120}, Colour{255, 228, 176}, bands);
            blend(img, x, y, scale(c, light), clamp01((1.0f - std::sqrt(d2)) * pr + 0.5f));
        }
    for (float a = 0; a < 6.2832f; a += 0.01f) {
        float rx = std::cos(a) * 21, ry = std::sin(a) * 5;
        float x = pcx + rx * 0.96f - ry * 0.28f, y = pcy + rx * 0.28f + ry * 0.96f;
        bool behind = std::sin(a) < 0 && std::hypot(x - pcx, y - pcy) < pr;
        if (!behind)
            blend(img, int(x), int(y), {255, 246, 230}, 0.7f);
    }
    fill_circle(img, 24, 58, 4, {206, 210, 230});
    fill_circle(img, 25.5f, 56.5f, 3, {250, 250, 255}, 0.8f);

    paint_rock_floor(img, 5);
    paint_ship(img, 80, 74);

    // The name in big blocky letters: a rose outline and soft shadow, a warm gradient, a bevel per block.
    const char* name = "SKERROW";
    const int s = 3;
    int tx = (FIELD_W - pixel_text_width(name, s)) / 2, ty = 12;
    std::vector<uint8_t> mask = pixel_text_mask(FIELD_W, FIELD_H, name, tx, ty, s);
    auto lit = [&](int x, int y) { return x >= 0 && y >= 0 && x < FIELD_W && y < FIELD_H && mask[size_t(y) * FIELD_W + x]; };
    for (int y = 0; y < FIELD_H; ++y)
        for (int x = 0; x < FIELD_W; ++x) {
            if (lit(x, y))
                continue;
            if (lit(x - 2, y - 2))
                blend(img, x, y, {150, 112, 196}, 0.6f);
            bool ring = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    ring = ring || lit(x + dx, y + dy);
            if (ring)
                img.at(x, y) = {194, 98, 168};
        }
    for (int y = 0; y < FIELD_H; ++y)
        for (int x = 0; x < FIELD_W; ++x) {
            if (!lit(x, y))
                continue;
            float t = float(y - ty) / (7 * s);
            Colour c = ramp({{0.0f, {255, 252, 206}}, {0.45f, {255, 206, 76}}, {1.0f, {250, 128, 64}}}, t);
            int bx = (x - tx) % s, by = (y - ty) % s;
            if (bx == 0 || by == 0)
                c = add(c, {255, 255, 255}, 0.25f);
            else if (bx == s - 1 || by == s - 1)
                c = scale(c, 0.86f);
            img.at(x, y) = c;
        }

    const char* tagline = "DIG YOUR WAY UP";
    int lx = (FIELD_W - pixel_text_width(tagline, 1)) / 2;
    draw_pixel_text(img, tagline, lx + 1, 39, 1, {255, 255, 255});
    draw_pixel_text(img, tagline, lx, 38, 1, {216, 72, 142});
    return write_bmp24(path, img, true) && light_enough("Title", img);
}

// Menu backdrop: a pale sky with drifting clouds and hazy hills, light enough under black text.
bool make_menu_backdrop(const std::string& path)
{
    Image img(FIELD_W, FIELD_H);
    vertical_gradient(img, {{0.0f, {150, 190, 236}}, {0.5f, {196, 218, 242}}, {1.0f, {242, 228, 214}}});
    for (int y = 0; y < FIELD_H; ++y)
        for (int x = 0; x < FIELD_W; ++x) {
            float n = fbm(x * 0.018f, y * 0.05f, 41, 5);
            float detail = fbm(x * 0.08f, y * 0.12f, 42, 3);
            float cloud = smoothstep(0.42f, 0.75f, n + 0.15f * (detail - 0.5f));
            Colour shade = mix(Colour{255, 255, 255}, Colour{205, 210, 232}, smoothstep(0.3f, 0.8f, detail));
            img.at(x, y) = mix(img.at(x, y), shade, 0.85f * cloud);
        }
    // Two ranges of hills, the far one paler.
    for (int layer = 0; layer < 2; ++layer) {
        float base = layer == 0 ? 92.0f : 104.0f;
        Colour hill = layer == 0 ? Colour{200, 196, 226} : Colour{184, 190, 214};
        for (int x = 0; x < FIELD_W; ++x) {
            float top = base - 22.0f * fbm(x * 0.035f, layer * 7.0f, 50 + layer, 5);
            for (int y = 0; y < FIELD_H; ++y)
                if (y >= top) {
                    float haze = smoothstep(top, top + 20, float(y));
                    Colour c = mix(hill, Colour{232, 226, 232}, 0.5f * haze);
                    blend(img, x, y, c, clamp01(y - top + 0.5f));
                }
        }
    }
    return write_bmp24(path, img, true) && light_enough("back0", img);
}

// Heads-up bar: five light panels behind the numbers joined by a rail; the rest is
// transparent, marked with the raw 16-bit value the game uses as its colour key.
bool make_bottom_bar(const std::string& path)
{
    const int W = 320, H = 22;
    const uint16_t TRANSPARENT = 12;
    struct Panel {
        int x0, x1;
        const char* icon[9];
    };
    const Panel panels[5] = {
        {2, 54, {"#........", "#######..", "#######..", "########.", "#######..", "#........", "#........", "#........", "#........"}},  // stage: flag
        {62, 136, {"....#....", "...###...", "..#####..", ".#######.", "...###...", "...###...", ".........", "#########", "#########"}},  // lines: arrow up
        {146, 192, {"#########", ".#.....#.", "..#...#..", "...#.#...", "....#....", "...#.#...", "..#.#.#..", ".#.###.#.", "#########"}},  // countdown: hourglass
        {198, 236, {"....#....", "....#....", "...###...", "...###...", "..#####..", "..#####..", ".###.###.", ".##...##.", "##.....##"}},  // lives: ship
        {250, 319, {"....#....", "....#....", "...###...", "#########", ".#######.", "..#####..", "..##.##..", ".##...##.", "##.....##"}},  // score: star
    };
    std::vector<uint16_t> px(size_t(W) * H, TRANSPARENT);
    auto set = [&](int x, int y, Colour c) { px[size_t(y) * W + x] = to_rgb565(c); };

    for (int y = 6; y <= 8; ++y)
        for (int x = 0; x < W; ++x)
            set(x, y, y == 6 ? Colour{215, 222, 238} : Colour{150, 160, 188});
    for (const Panel& p : panels) {
        for (int y = 0; y < H; ++y)
            for (int x = p.x0; x <= p.x1; ++x) {
                int cx = std::min(x - p.x0, p.x1 - x);
                if (y < 3 && cx < 3 && (3 - cx) + (3 - y) > 4)
                    continue;  // rounded top corners stay see-through
                // Near white: blended half and half, the panel keeps even a dark
                // spot of the field under the black numbers light enough.
                Colour c = mix(Colour{255, 255, 255}, Colour{232, 238, 250}, y / float(H - 1));
                if (y == 0 || cx == 0)
                    c = {140, 150, 184};
                else if (y == 1 || cx == 1)
                    c = {255, 255, 255};
                set(x, y, c);
            }
        for (int row = 0; row < 9; ++row)
            for (int col = 0; col < 9; ++col)
                if (p.icon[row][col] == '#')
                    set(p.x0 + 3 + col, 4 + row, {52, 58, 96});
    }
    return write_bmp565(path, W, H, px);
}

// The delete and OK keys: a dark glyph on white, which the game makes transparent.
bool make_key(const std::string& path, const char* const rows[16])
{
    Image img(16, 16, {255, 255, 255});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (rows[y][x] == '#')
                img.at(x, y) = {0, 0, 0};
    return write_bmp24(path, img, false);
}

// Glyphs sit on the rows where the font's capitals stand in the letter keys' cells.
const char* const KEY_BACK[16] = {
    "................", "................", "................", "................",
    "................", ".....##.........", "....###.........", "...###..........",
    "..############..", ".#############..", "..############..", "...###..........",
    "....###.........", ".....##.........", "................", "................",
};

const char* const KEY_OK[16] = {
    "................", "................", "................", "................",
    "................", ".#####..##..##..", "##...##.##..##..", "##...##.##.##...",
    "##...##.####....", "##...##.###.....", "##...##.####....", "##...##.##.##...",
    "##...##.##.##...", "##...##.##..##..", ".#####..##..##..", "................",
};

}  // namespace

int make_pictures(const std::string& media_dir)
{
    std::string dir = media_dir + "/Images/";
    int failures = 0;
    failures += !make_title(dir + "Title.bmp");
    failures += !make_menu_backdrop(dir + "back0.bmp");
    failures += !make_bottom_bar(dir + "BottomBar.bmp");
    failures += !make_key(dir + "keyback.bmp", KEY_BACK);
    failures += !make_key(dir + "keyok.bmp", KEY_OK);
    return failures;
}
