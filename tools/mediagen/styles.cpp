// Level styles: each background picture with its rock colour pairs and ship colours (bscript/*.lev).
#include "mediagen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const int W = 160;
const int H = 120;

struct RockPair {
    int edge[3];
    int fill[3];
};

struct Style {
    const char* name;         // file names: bscript/<name>.lev and Images/<name>.bmp
    const char* description;  // written as the file's comment
    void (*paint)(Image&);
    std::vector<RockPair> rocks;
    std::vector<std::array<int, 3>> ships;
};

void for_each_pixel(Image& img, const std::function<void(int, int, Colour&)>& f)
{
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            f(x, y, img.at(x, y));
}

// Bright thin lines of focused light, as the sun makes on the floor under a water surface.
float caustic(float x, float y, uint32_t seed)
{
    float wx = x + 0.7f * fbm(x * 0.35f, y * 0.35f, seed + 1, 3);
    float wy = y + 0.7f * fbm(x * 0.35f + 9, y * 0.35f, seed + 2, 3);
    float f1, f2;
    cellular(wx, wy, seed, f1, f2);
    float line = 1.0f - smoothstep(0.0f, 0.3f, f2 - f1);
    float strength = 0.4f + 0.6f * fbm(x * 0.3f + 4, y * 0.3f, seed + 3, 2);
    return line * line * line * strength;
}

void paint_nebula(Image& img)
{
    vertical_gradient(img, {{0.0f, {3, 3, 14}}, {1.0f, {12, 6, 30}}});
    for_each_pixel(img, [](int x, int y, Colour& c) {
        float wx = fbm(x * 0.015f, y * 0.015f, 101, 3), wy = fbm(x * 0.015f + 3, y * 0.015f + 8, 102, 3);
        float gas = fbm(x * 0.02f + 3 * wx, y * 0.02f + 3 * wy, 103, 6);
        float dust = ridged(x * 0.03f + 2 * wy, y * 0.03f, 104, 4);
        float density = smoothstep(0.3f, 0.62f, gas) * (1.0f - 0.6f * smoothstep(0.55f, 0.9f, dust));
        Colour hue = ramp({{0.0f, {40, 70, 190}}, {0.5f, {130, 40, 170}}, {1.0f, {255, 130, 200}}}, smoothstep(0.3f, 0.8f, wx));
        c = add(c, hue, 0.8f * density);
        c = add(c, {255, 230, 255}, 0.45f * std::pow(smoothstep(0.55f, 0.75f, gas), 2.0f));
    });
    add_stars(img, 105, 330, 1.0f, 0.05f);
    add_glow(img, 112, 40, 18, {160, 140, 255}, 0.35f);
    add_glow(img, 112, 40, 4, {255, 255, 255}, 0.9f);
}

void paint_reef(Image& img)
{
    vertical_gradient(img, {{0.0f, {40, 150, 185}}, {0.45f, {20, 100, 160}}, {1.0f, {8, 36, 88}}});
    for_each_pixel(img, [](int x, int y, Colour& c) {
        float depth = y / float(H);
        // Slanted shafts of sunlight that fade with depth.
        float shaft = value_noise((x + y * 0.35f) * 0.08f, 0.0f, 201);
        c = add(c, {170, 240, 255}, 0.3f * std::pow(shaft, 3.0f) * (1.0f - depth));
        c = add(c, {200, 255, 255}, (0.45f - 0.25f * depth) * caustic(x * 0.08f, y * 0.11f, 202));
        c = add(c, {0, 40, 60}, 0.3f * (fbm(x * 0.05f, y * 0.05f, 203, 3) - 0.5f));
    });
    // Rising strings of bubbles.
    Rng rng(204);
    for (int column = 0; column < 5; ++column) {
        float x = rng.range(10, W - 10), y = rng.range(H * 0.6f, float(H));
        while (y > 0) {
            float r = rng.range(0.8f, 2.2f);
            fill_circle(img, x, y, r, {200, 245, 255}, 0.35f);
            blend(img, int(x - r * 0.4f), int(y - r * 0.4f), {255, 255, 255}, 0.8f);
            y -= rng.range(5, 12);
            x += rng.range(-1.5f, 1.5f);
        }
    }
}

void paint_lava(Image& img)
{
    for_each_pixel(img, [](int x, int y, Colour& c) {
        float f1, f2;
        float wx = x * 0.06f + 0.8f * fbm(x * 0.03f, y * 0.03f, 301, 3);
        float wy = y * 0.06f + 0.8f * fbm(x * 0.03f + 4, y * 0.03f, 302, 3);
        cellular(wx, wy, 303, f1, f2);
        float crack = 1.0f - smoothstep(0.0f, 0.18f, f2 - f1);
        float heat = fbm(x * 0.04f, y * 0.04f, 304, 4);
        float glow = clamp01(crack * (0.5f + heat) + 0.25f * smoothstep(0.55f, 0.8f, heat));
        Colour crust = mix(Colour{22, 8, 8}, Colour{58, 22, 14}, fbm(x * 0.2f, y * 0.2f, 305, 3));
        Colour hot = ramp({{0.0f, {120, 16, 0}}, {0.45f, {240, 90, 10}}, {0.8f, {255, 200, 60}}, {1.0f, {255, 250, 200}}}, glow);
        c = mix(crust, hot, smoothstep(0.05f, 0.6f, glow));
    });
    Rng rng(306);
    for (int i = 0; i < 45; ++i) {  // sparks drifting up
        float x = rng.range(0, W), y = rng.range(0, H);
        blend(img, int(x), int(y), {255, 200, 90}, rng.range(0.5f, 1.0f));
        blend(img, int(x), int(y) + 1, {255, 100, 20}, 0.4f);
    }
}

void paint_aurora(Image& img)
{
    vertical_gradient(img, {{0.0f, {3, 6, 22}}, {0.6f, {10, 28, 50}}, {1.0f, {22, 50, 66}}});
    add_stars(img, 401, 220, 0.9f, 0.04f);
    for_each_pixel(img, [](int x, int y, Colour& c) {
        float base = 66.0f + 10.0f * std::sin(x * 0.045f) + 30.0f * (fbm(x * 0.02f, 5.0f, 402, 3) - 0.5f);
        float above = base - y;  // the curtain hangs upward from a bright lower edge
        float k = above < 0 ? std::exp(above / 2.0f) : 0.25f + 0.75f * std::exp(-above / 14.0f);
        k *= smoothstep(62.0f, 20.0f, above);
        float rays = 0.25f + 0.75f * std::pow(value_noise(x * 0.4f + above * 0.02f, 13.0f, 403), 1.5f);
        Colour hue = ramp({{0.0f, {110, 255, 170}}, {0.3f, {40, 220, 160}}, {0.6f, {60, 120, 200}}, {1.0f, {200, 70, 200}}}, clamp01(above / 55.0f));
        c = add(c, hue, 0.9f * k * rays);
    });
    // Snowy peaks along the bottom.
    for (int x = 0; x < W; ++x) {
        float top = 100.0f - 18.0f * ridged(x * 0.025f, 1.0f, 404, 4);
        for (int y = int(top); y < H; ++y) {
            float snow = smoothstep(top + 8, top, float(y)) * (0.5f + 0.5f * value_noise(x * 0.3f, y * 0.3f, 405));
            blend(img, x, y, mix(Colour{14, 24, 44}, Colour{150, 190, 210}, snow), clamp01(y - top + 0.5f));
        }
    }
}

void paint_dunes(Image& img)
{
    const float horizon = 74;
    vertical_gradient(img, {{0.0f, {30, 16, 62}}, {0.3f, {124, 46, 92}}, {0.52f, {222, 112, 72}}, {0.62f, {240, 160, 96}}, {1.0f, {240, 160, 96}}});
    for_each_pixel(img, [&](int x, int y, Colour& c) {  // thin streaks of cloud
        float streak = fbm(x * 0.02f, y * 0.25f, 501, 4);
        c = mix(c, Colour{255, 190, 170}, 0.5f * smoothstep(0.55f, 0.8f, streak) * smoothstep(horizon, 20.0f, float(y)));
    });
    add_glow(img, 104, horizon - 6, 40, {255, 200, 120}, 0.5f);
    fill_circle(img, 104, horizon - 6, 13, {255, 245, 200});
    for (int layer = 0; layer < 4; ++layer) {
        float base = horizon + layer * 12.0f;
        Colour lit = ramp({{0.0f, {205, 128, 96}}, {1.0f, {176, 94, 52}}}, layer / 3.0f);
        Colour shade = ramp({{0.0f, {136, 74, 90}}, {1.0f, {94, 42, 46}}}, layer / 3.0f);
        std::vector<float> top(static_cast<size_t>(W));
        for (int x = 0; x < W; ++x)
            top[size_t(x)] = base - 7.0f * std::sin(x * (0.035f + 0.01f * layer) + layer * 1.7f) -
                             4.0f * fbm(x * 0.05f, layer * 3.0f, 502, 2);
        for (int x = 0; x < W; ++x) {
            float slope = (top[size_t(std::min(x + 4, W - 1))] - top[size_t(std::max(x - 4, 0))]) / 4.0f;
            float sunny = smoothstep(-0.5f, 0.5f, -slope);  // slopes rising to the right face the sun
            float t = top[size_t(x)];
            for (int y = int(t); y < H; ++y) {
                float ripple = 0.5f + 0.5f * std::sin((y - t) * 1.3f);
                Colour c = mix(shade, lit, clamp01(sunny - 0.12f * ripple + 0.06f));
                c = mix(c, Colour{255, 200, 150}, 0.25f * smoothstep(t + 2, t, float(y)));
                blend(img, x, y, c, clamp01(y - t + 0.5f));
            }
        }
    }
}

void paint_gas_giant(Image& img)
{
    vertical_gradient(img, {{0.0f, {2, 2, 8}}, {1.0f, {6, 4, 18}}});
    add_stars(img, 601, 260, 0.9f, 0.05f);
    const float cx = 58, cy = 74, r = 70, tilt = 0.25f;
    auto ring_at = [&](float x, float y, float& radius) {
        float dx = x - cx, dy = y - cy;
        float u = dx * std::cos(tilt) + dy * std::sin(tilt), v = -dx * std::sin(tilt) + dy * std::cos(tilt);
        radius = std::hypot(u, v / 0.22f);
        return v;  // negative: the ring's far half, behind the planet
    };
    auto ring_colour = [](float radius, float& alpha) {
        float t = (radius - 82) / 34;
        alpha = 0;
        if (t > 0 && t < 1) {
            alpha = (0.5f + 0.2f * std::sin(t * 19) + 0.12f * std::sin(t * 47)) * smoothstep(0.0f, 0.08f, t) * smoothstep(1.0f, 0.9f, t);
            if (t > 0.55f && t < 0.62f)
                alpha *= 0.15f;  // the dark gap between the inner and outer ring
        }
        return mix(Colour{235, 215, 185}, Colour{165, 145, 125}, t);
    };
    for_each_pixel(img, [&](int x, int y, Colour& c) {
        float radius, alpha;
        float v = ring_at(x + 0.5f, y + 0.5f, radius);
        Colour rc = ring_colour(radius, alpha);
        float dx = (x + 0.5f - cx) / r, dy = (y + 0.5f - cy) / r;
        float d2 = dx * dx + dy * dy;
        if (v < 0 || d2 > 1)
            c = mix(c, rc, alpha);
        if (d2 <= 1) {
            float z = std::sqrt(1 - d2);
            float lat = dy * std::cos(tilt) - dx * std::sin(tilt);
            float swirl = fbm(dx * 3.0f, lat * 14.0f, 602, 4);
            float band = 0.5f + 0.5f * std::sin(lat * 22.0f + 3.0f * swirl);
            Colour surface = ramp({{0.0f, {150, 90, 60}}, {0.5f, {225, 175, 120}}, {1.0f, {250, 235, 210}}}, band);
            float spot = std::hypot((dx - 0.3f) / 0.16f, (lat + 0.28f) / 0.07f);
            surface = mix(surface, Colour{200, 80, 50}, 0.8f * smoothstep(1.0f, 0.6f, spot));
            float light = clamp01(0.15f + 1.0f * (0.55f * dx - 0.35f * dy + 0.75f * z));
            Colour planet = scale(surface, light);
            planet = add(planet, {120, 170, 255}, 0.35f * std::pow(1 - z, 3.0f));  // hazy limb
            c = mix(c, planet, clamp01((1 - std::sqrt(d2)) * r + 0.5f));
            if (v >= 0)
                c = mix(c, rc, alpha);
        }
    });
    fill_circle(img, 138, 22, 6, {120, 125, 140});
    fill_circle(img, 139.5f, 20.5f, 4.5f, {210, 212, 220}, 0.8f);
}

void paint_pool(Image& img)
{
    const int tile = 10;
    for_each_pixel(img, [&](int x, int y, Colour& c) {
        int tx = x / tile, ty = y / tile;
        bool grout = x % tile == 0 || y % tile == 0;
        bool lane = (tx == 7 || tx == 8) && ty >= 1 && ty <= 10;
        bool lane_end = (tx >= 6 && tx <= 9) && ty == 1;
        Colour tile_colour = (lane || lane_end) ? Colour{30, 60, 150} : Colour{112, 196, 232};
        tile_colour = add(tile_colour, {20, 20, 20}, hash01(tx, ty, 701) - 0.5f);
        c = grout ? Colour{226, 240, 246} : tile_colour;
        c = scale(c, 1.0f - 0.3f * (y / float(H)));  // deeper water is darker
        c = mix(c, Colour{40, 150, 200}, 0.25f);     // the water's own tint
        c = add(c, {230, 255, 255}, 0.6f * caustic(x * 0.085f, y * 0.085f, 702));
    });
}

void paint_neon(Image& img)
{
    const float horizon = 66, vx = 80;
    vertical_gradient(img, {{0.0f, {16, 4, 36}}, {0.3f, {70, 14, 100}}, {0.55f, {240, 70, 140}}, {0.56f, {14, 0, 28}}, {1.0f, {30, 0, 50}}});
    add_stars(img, 801, 90, 0.7f, 0.03f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (y >= horizon)
                img.at(x, y) = mix(Colour{14, 0, 28}, Colour{34, 0, 56}, (y - horizon) / (H - horizon));
    // A striped sun sinking behind the hills.
    const float sx = 80, sy = 44, sr = 24;
    for (int y = 0; y < int(horizon); ++y)
        for (int x = 0; x < W; ++x) {
            float d = std::hypot(x + 0.5f - sx, y + 0.5f - sy);
            float t = (y - (sy - sr)) / (2 * sr);
            float gap = t > 0.5f ? std::fmod(y - (sy - sr), 6.0f) < (t - 0.45f) * 8.0f : false;
            if (!gap)
                blend(img, x, y, ramp({{0.0f, {255, 240, 110}}, {0.6f, {255, 130, 80}}, {1.0f, {250, 50, 140}}}, t), clamp01(sr + 0.5f - d));
        }
    add_glow(img, sx, sy, 50, {255, 60, 160}, 0.25f);
    for (int x = 0; x < W; ++x) {
        float top = horizon - 2 - 16.0f * ridged(x * 0.03f, 2.0f, 802, 3) * smoothstep(10, 45, std::fabs(x - 80.0f));
        for (int y = int(top); y < int(horizon); ++y)
            img.at(x, y) = y == int(top) ? Colour{255, 90, 220} : Colour{36, 8, 66};
    }
    // A glowing grid on the floor, drawn in perspective toward the sun.
    Colour grid = {255, 60, 220};
    for (int k = -12; k <= 12; ++k)
        draw_segment(img, vx + k * 5.0f, horizon, vx + k * 40.0f, float(H + 40), 1.0f, grid, 0.85f);
    for (int k = 1; k < 12; ++k) {
        float y = horizon + 56.0f / (13 - k) * 1.6f - 5;
        if (y > horizon)
            draw_segment(img, 0, y, W, y, 1.0f, grid, 0.85f);
    }
    for_each_pixel(img, [&](int, int y, Colour& c) {
        if (y >= horizon)
            c = add(c, {180, 40, 160}, 0.35f * std::exp(-(y - horizon) / 8.0f));
    });
}

const std::vector<Style>& styles()
{
    static const std::vector<Style> all = {
        {"nebula", "Deep space: violet and blue gas clouds over a dense star field; grey, rust, green and sandstone rock.",
         paint_nebula,
         {{{190, 190, 205}, {96, 98, 118}}, {{235, 160, 110}, {128, 76, 56}}, {{170, 215, 150}, {70, 100, 70}}, {{240, 220, 160}, {150, 125, 85}}},
         {{255, 255, 255}, {255, 240, 90}, {110, 255, 255}, {255, 170, 70}}},
        {"reef", "Under the sea: sunlight shafts and caustics over blue water with rising bubbles; coral, sand and sponge rock.",
         paint_reef,
         {{{255, 170, 160}, {200, 95, 110}}, {{245, 225, 170}, {190, 160, 110}}, {{150, 190, 170}, {70, 100, 90}}, {{255, 200, 110}, {180, 110, 60}}},
         {{255, 255, 80}, {255, 255, 255}, {255, 90, 60}, {255, 150, 0}}},
        {"lava", "Molten lava seen through a cracked crust, with sparks; cool dark basalt, obsidian and ash rock.",
         paint_lava,
         {{{130, 130, 145}, {48, 46, 56}}, {{170, 130, 200}, {62, 42, 80}}, {{190, 180, 170}, {92, 86, 84}}, {{100, 110, 120}, {30, 32, 40}}},
         {{110, 255, 255}, {255, 255, 255}, {150, 255, 150}, {150, 200, 255}}},
        {"aurora", "Polar night: green and violet curtains of the aurora over snowy peaks; ice and snow rock.",
         paint_aurora,
         {{{230, 245, 255}, {150, 185, 220}}, {{180, 225, 255}, {70, 120, 175}}, {{245, 245, 250}, {175, 180, 195}}, {{200, 200, 230}, {105, 105, 150}}},
         {{255, 90, 90}, {255, 170, 60}, {255, 110, 230}, {255, 240, 80}}},
        {"dunes", "Desert dusk: a low sun behind rippled sand dunes under a purple and orange sky; cool slate, violet, teal and charcoal rock.",
         paint_dunes,
         {{{150, 160, 190}, {70, 75, 100}}, {{170, 130, 200}, {70, 50, 100}}, {{110, 170, 170}, {40, 80, 85}}, {{140, 140, 150}, {45, 45, 55}}},
         {{255, 255, 255}, {120, 255, 255}, {190, 255, 110}, {160, 200, 255}}},
        {"giant", "A banded gas giant with rings and a moon against the stars; moon rock, ice and tan rock.",
         paint_gas_giant,
         {{{200, 200, 210}, {105, 105, 118}}, {{160, 210, 245}, {65, 95, 135}}, {{225, 195, 150}, {125, 100, 75}}, {{210, 150, 150}, {115, 70, 75}}},
         {{255, 255, 255}, {110, 255, 140}, {255, 130, 210}, {110, 240, 255}}},
        {"pool", "A tiled swimming pool floor with a lane marking, lit by caustics; terracotta, moss, sandstone and plum rock.",
         paint_pool,
         {{{240, 150, 100}, {175, 90, 60}}, {{160, 190, 110}, {90, 120, 65}}, {{230, 200, 120}, {170, 135, 70}}, {{200, 120, 170}, {130, 70, 110}}},
         {{255, 30, 30}, {40, 20, 90}, {255, 0, 180}, {0, 0, 0}}},
        {"neon", "Retro neon: a striped sunset behind violet hills and a glowing grid; dark rock with bright neon edges.",
         paint_neon,
         {{{0, 255, 255}, {20, 60, 90}}, {{255, 80, 200}, {70, 20, 80}}, {{255, 200, 80}, {80, 50, 40}}, {{140, 120, 255}, {35, 30, 90}}},
         {{255, 255, 255}, {255, 255, 120}, {120, 255, 180}, {0, 255, 255}}},
    };
    return all;
}

bool write_lev(const std::string& path, const Style& style)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
        return false;
    }
    std::fprintf(f, "# Level style \"%s\"\n# %s\n\n", style.name, style.description);
    std::fprintf(f, "# Background picture under Images/\n%s.bmp\n\n", style.name);
    std::fprintf(f, "# Rock colour pairs: edge R G B, then fill R G B\n%zu\n", style.rocks.size());
    for (const RockPair& p : style.rocks)
        std::fprintf(f, "%d %d %d %d %d %d\n", p.edge[0], p.edge[1], p.edge[2], p.fill[0], p.fill[1], p.fill[2]);
    std::fprintf(f, "\n# Ship outline colours: R G B\n%zu\n", style.ships.size());
    for (const auto& s : style.ships)
        std::fprintf(f, "%d %d %d\n", s[0], s[1], s[2]);
    return std::fclose(f) == 0;
}

}  // namespace

int make_level_styles(const std::string& media_dir)
{
    int failures = 0;
    for (const Style& style : styles()) {
        Image img(W, H);
        style.paint(img);
        failures += !write_bmp24(media_dir + "/Images/" + style.name + ".bmp", img, true);
        failures += !write_lev(media_dir + "/bscript/" + style.name + ".lev", style);
    }
    return failures;
}
