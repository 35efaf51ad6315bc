// Level styles: each background picture with its rock colour pairs and ship colours (bscript/*.lev).
#include "mediagen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Picture size in pixels. The painters place horizons, suns and planets by fixed coordinates for
// this size, so a change here means adjusting them too.
const int W = 160;
const int H = 120;

// Red, green and blue from 0 to 255. The member order matters: the table in styles() fills these
// by position, edge first.
struct RockPair {
    int edge[3];
    int fill[3];
};

// One row of the table in styles(), which fills it by position, so reordering the members means
// reordering the rows. The two strings are plain pointers and must outlive the style; the table
// uses literals.
struct Style {
    const char* name;         // file names: bscript/<name>.lev and Images/<name>.bmp
    const char* description;  // written as the file's comment
    void (*paint)(Image&);
    std::vector<RockPair> rocks;
    std::vector<std::array<int, 3>> ships;
};

// Visits the pixels row by row from the top. The callback gets a reference to the pixel, so a
// painter can read what earlier layers left there and mix over it.
void for_each_pixel(Image& img, const std::function<void(int, int, Colour&)>& f)
{
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            f(x, y, img.at(x, y));
}

// Bright thin lines of focused light, as the sun makes on the floor under a water surface.
float caustic(float x, float y, uint32_t seed)
{
    // Noise shifts the point before the cell lookup, which bends the straight cell borders into
    // wavy lines. Separate seeds keep the shifts in x and y from moving together.
    float wx = x + 0.7f * fbm(x * 0.35f, y * 0.35f, seed + 1, 3);
    float wy = y + 0.7f * fbm(x * 0.35f + 9, y * 0.35f, seed + 2, 3);
    float f1, f2;
    cellular(wx, wy, seed, f1, f2);
    // The line is 1 where f1 and f2 are equal and gone once they differ by 0.3. Cubing it below
    // thins it: a value of 0.5 becomes 0.125.
    float line = 1.0f - smoothstep(0.0f, 0.3f, f2 - f1);
    float strength = 0.4f + 0.6f * fbm(x * 0.3f + 4, y * 0.3f, seed + 3, 2);
    return line * line * line * strength;
}

// Sparkles for light skies: a white point with a small cross of tinted light.
void add_sparkles(Image& img, uint32_t seed, int count, Colour tint)
{
    Rng rng(seed);
    for (int i = 0; i < count; ++i) {
        int x = rng.below(img.width), y = rng.below(img.height);
        float b = rng.unit();
        // About seven percent of the points become crosses, some 18 of the nebula's 260.
        if (b > 0.93f) {
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            // For a star on the border an arm lands one pixel outside the picture, at x = -1 for
            // instance, so blend is handed such coordinates too.
            for (int k = 0; k < 4; ++k)
                blend(img, x + dx[k], y + dy[k], tint, 0.55f);
            blend(img, x, y, {255, 255, 255}, 1.0f);
        } else {
            // Squaring the brightness keeps the faint stars in the majority: b = 0.5 gives an
            // opacity of 0.4, b = 0.9 gives 0.74.
            blend(img, x, y, mix(tint, Colour{255, 255, 255}, 0.6f), 0.25f + 0.6f * b * b);
        }
    }
}

// A pastel nebula in a periwinkle sky: clouds of blue, violet and pink gas with dust
// lanes and bright cores, and sparkling stars.
void paint_nebula(Image& img)
{
    vertical_gradient(img, {{0.0f, {162, 162, 236}}, {0.6f, {206, 184, 238}}, {1.0f, {238, 196, 228}}});
    for_each_pixel(img, [](int x, int y, Colour& c) {
        // These two slow noises push the gas lookup aside, which makes the clouds curl. wx also
        // picks the hue further down, so the colours change along with the folds.
        float wx = fbm(x * 0.015f, y * 0.015f, 101, 3), wy = fbm(x * 0.015f + 3, y * 0.015f + 8, 102, 3);
        float gas = fbm(x * 0.02f + 3 * wx, y * 0.02f + 3 * wy, 103, 6);
        float dust = ridged(x * 0.03f + 2 * wy, y * 0.03f, 104, 4);
        float density = smoothstep(0.32f, 0.6f, gas);
        Colour hue = ramp({{0.0f, {120, 162, 250}}, {0.5f, {182, 132, 240}}, {1.0f, {255, 142, 202}}}, smoothstep(0.3f, 0.8f, wx));
        c = mix(c, hue, 0.85f * density);
        // Multiplying by density keeps the dust inside the gas; open sky gets none.
        c = mix(c, Colour{150, 122, 202}, 0.55f * density * smoothstep(0.55f, 0.9f, dust));  // lanes of dust
        c = mix(c, Colour{255, 250, 255}, 0.9f * std::pow(smoothstep(0.55f, 0.74f, gas), 2.0f));
    });
    // Stars go on after the gas, which would otherwise tint them over. The glow and the small disc
    // share one centre and make a single large star.
    add_sparkles(img, 105, 260, {255, 236, 170});
    add_glow(img, 112, 40, 18, {255, 240, 210}, 0.6f);
    fill_circle(img, 112, 40, 2.5f, {255, 255, 255});
}

// A sunny lagoon: turquoise water with shafts of light, caustics, sea grass and bubbles.
void paint_reef(Image& img)
{
    vertical_gradient(img, {{0.0f, {184, 240, 244}}, {0.45f, {120, 214, 228}}, {1.0f, {84, 178, 206}}});
    for_each_pixel(img, [](int x, int y, Colour& c) {
        float depth = y / float(H);
        // The noise depends on x + 0.35 * y alone, so it is constant along slanting lines: a shaft
        // moves 7 pixels left for each 20 it goes down.
        float shaft = value_noise((x + y * 0.35f) * 0.08f, 0.0f, 201);
        // Cubing leaves just the strongest shafts, and they weaken to about 0.4 of their strength
        // at the floor.
        c = mix(c, Colour{250, 255, 240}, 0.45f * std::pow(shaft, 3.0f) * (1.0f - 0.6f * depth));
        c = mix(c, Colour{255, 255, 255}, (0.55f - 0.2f * depth) * caustic(x * 0.08f, y * 0.11f, 202));
        // Taking 0.5 off the noise lets the patches go both ways, greener and bluer in some
        // places, less so in others.
        c = add(c, {0, 24, 20}, 0.5f * (fbm(x * 0.05f, y * 0.05f, 203, 3) - 0.5f));
    });
    // Sea grass swaying up from the floor.
    Rng grass(205);
    for (int blade = 0; blade < 26; ++blade) {
        float x = grass.range(0, float(W)), top = grass.range(H * 0.62f, H * 0.9f), lean = grass.range(-8, 8);
        Colour green = mix(Colour{70, 170, 150}, Colour{120, 200, 140}, grass.unit());
        // The sideways shift grows with t squared, so a blade stands upright at its root and bends
        // toward the tip: a lean of 8 shifts it 2 pixels halfway up and 8 at the top.
        for (float t = 0; t < 1.0f; t += 0.02f) {
            float y = H - (H - top) * t;
            // Each piece rises 2 pixels while the loop climbs at most 0.91 (45.6 * 0.02), so the
            // pieces overlap and leave no gaps even in the tallest blade. The width shrinks from
            // 1.4 to about 0.56.
            draw_segment(img, x + lean * t * t, y, x + lean * (t + 0.02f) * (t + 0.02f), y - 2, 1.4f * (1 - 0.6f * t), green, 0.8f);
        }
    }
    Rng rng(204);
    for (int column = 0; column < 6; ++column) {
        float x = rng.range(10, W - 10), y = rng.range(H * 0.6f, float(H));
        // Each step rises by at least 5 pixels, which ends the loop after at most 24 bubbles from
        // the bottom row.
        while (y > 0) {
            float r = rng.range(0.8f, 2.2f);
            fill_circle(img, x, y, r, {235, 255, 255}, 0.55f);
            blend(img, int(x - r * 0.4f), int(y - r * 0.4f), {255, 255, 255}, 0.9f);
            y -= rng.range(5, 12);
            x += rng.range(-1.5f, 1.5f);
        }
    }
}

// A field of lava by day: pale ash crust cracked open on bright orange and yellow melt, with sparks.
void paint_lava(Image& img)
{
    for_each_pixel(img, [](int x, int y, Colour& c) {
        float f1, f2;
        float wx = x * 0.06f + 0.8f * fbm(x * 0.03f, y * 0.03f, 301, 3);
        float wy = y * 0.06f + 0.8f * fbm(x * 0.03f + 4, y * 0.03f, 302, 3);
        cellular(wx, wy, 303, f1, f2);
        float crack = 1.0f - smoothstep(0.0f, 0.18f, f2 - f1);
        float heat = fbm(x * 0.04f, y * 0.04f, 304, 4);
        // Cracks glow more where the ground is hot, and very hot ground adds up to 0.25 away from
        // any crack. The sum can pass 1, so it is clamped to the span of the colour ramp below.
        float glow = clamp01(crack * (0.5f + heat) + 0.25f * smoothstep(0.55f, 0.8f, heat));
        Colour crust = mix(Colour{196, 182, 190}, Colour{226, 214, 214}, fbm(x * 0.2f, y * 0.2f, 305, 3));
        crust = mix(crust, Colour{238, 168, 146}, 0.5f * smoothstep(0.55f, 0.8f, heat));  // plates still warm
        // Scorching starts before the melt shows: at a glow of 0.12 the crust is already about 16
        // percent scorched while the hot colour is still at zero. That leaves a dark rim around
        // each crack.
        crust = mix(crust, Colour{200, 136, 126}, 0.6f * smoothstep(0.0f, 0.35f, glow));  // scorched near the melt
        Colour hot = ramp({{0.0f, {250, 140, 70}}, {0.45f, {255, 170, 40}}, {0.8f, {255, 216, 80}}, {1.0f, {255, 250, 210}}}, glow);
        c = mix(crust, hot, smoothstep(0.12f, 0.6f, glow));
    });
    Rng rng(306);
    for (int i = 0; i < 45; ++i) {  // sparks drifting up
        float x = rng.range(0, W), y = rng.range(0, H);
        blend(img, int(x), int(y), {255, 250, 190}, rng.range(0.6f, 1.0f));
        // A dimmer orange pixel under each spark serves as its tail. For a spark in the bottom row
        // it falls at y = 120, just below the picture.
        blend(img, int(x), int(y) + 1, {255, 170, 60}, 0.5f);
    }
}

// Polar dawn: pale green and violet curtains of the aurora in a light sky over snowy peaks.
void paint_aurora(Image& img)
{
    vertical_gradient(img, {{0.0f, {112, 132, 210}}, {0.6f, {172, 192, 234}}, {1.0f, {224, 216, 238}}});
    // Stars come before the curtains here, so the aurora veils them.
    add_sparkles(img, 401, 90, {220, 235, 255});
    for_each_pixel(img, [](int x, int y, Colour& c) {
        float base = 66.0f + 10.0f * std::sin(x * 0.045f) + 30.0f * (fbm(x * 0.02f, 5.0f, 402, 3) - 0.5f);
        float above = base - y;  // the curtain hangs upward from a bright lower edge
        // Both branches give 1 at the edge itself, so no seam shows. Below it the light dies
        // within a few pixels; above it fades slowly, to about 0.53 after 14 pixels, and levels
        // off at 0.25.
        float k = above < 0 ? std::exp(above / 2.0f) : 0.25f + 0.75f * std::exp(-above / 14.0f);
        // The edges are given in falling order: full strength up to 20 pixels above the lower
        // edge, nothing from 62. Without this the 0.25 left over would tint the whole upper sky.
        k *= smoothstep(62.0f, 20.0f, above);
        // The noise varies quickly with x and hardly with height, which draws near-vertical rays.
        // The small height term makes them lean slightly.
        float rays = 0.25f + 0.75f * std::pow(value_noise(x * 0.4f + above * 0.02f, 13.0f, 403), 1.5f);
        Colour hue = ramp({{0.0f, {150, 255, 186}}, {0.3f, {80, 236, 170}}, {0.6f, {120, 190, 240}}, {1.0f, {232, 136, 240}}}, clamp01(above / 55.0f));
        c = mix(c, hue, 0.95f * k * rays);
    });
    // The far range must be painted first so that the near one covers its foot.
    for (int range = 0; range < 2; ++range) {  // snowy peaks along the bottom, the far range paler
        Colour rock = range == 0 ? Colour{172, 184, 226} : Colour{120, 142, 198};
        for (int x = 0; x < W; ++x) {
            float top = (range == 0 ? 92.0f : 100.0f) - (range == 0 ? 24.0f : 18.0f) * ridged(x * 0.025f, 1.0f + range * 6, 404, 4);
            for (int y = int(top); y < H; ++y) {
                // Snow is thickest at the crest and gone 8 pixels below it, with noise making it
                // patchy.
                float snow = smoothstep(top + 8, top, float(y)) * (0.5f + 0.5f * value_noise(x * 0.3f, y * 0.3f, 405));
                // The opacity is the share of the pixel below the crest, which smooths the
                // outline. With a crest at 80.3, row 80 gets 0.2 and row 81 gets 1.
                blend(img, x, y, mix(rock, Colour{250, 252, 255}, snow), clamp01(y - top + 0.5f));
            }
        }
    }
}

// A desert morning: rippled dunes under a pale sky, the sun low over the horizon.
void paint_dunes(Image& img)
{
    const float horizon = 74;
    // The stop at 0.62 falls close to the horizon row, 74 / 120 = 0.617. Below it the colour stays
    // flat, since the dunes cover most of that area.
    vertical_gradient(img, {{0.0f, {150, 192, 236}}, {0.35f, {206, 214, 232}}, {0.55f, {250, 216, 186}}, {0.62f, {252, 222, 170}}, {1.0f, {252, 222, 170}}});
    for_each_pixel(img, [&](int x, int y, Colour& c) {  // thin streaks of cloud
        // The noise runs over 12 times faster down than across, which stretches it into long level
        // streaks. They fade out toward the horizon.
        float streak = fbm(x * 0.02f, y * 0.25f, 501, 4);
        c = mix(c, Colour{255, 250, 246}, 0.7f * smoothstep(0.55f, 0.8f, streak) * smoothstep(horizon, 20.0f, float(y)));
    });
    add_glow(img, 104, horizon - 6, 40, {255, 220, 150}, 0.5f);
    // The sun reaches down to row 81, below the horizon at 74. The dunes are painted afterwards
    // and hide its foot.
    fill_circle(img, 104, horizon - 6, 13, {255, 252, 230});
    // Layers run from far to near, each 12 rows lower, so nearer dunes cover farther ones. The
    // wave gets shorter and shifts with the layer, which keeps the crests from lining up.
    for (int layer = 0; layer < 4; ++layer) {
        float base = horizon + layer * 12.0f;
        Colour lit = ramp({{0.0f, {250, 216, 170}}, {1.0f, {246, 190, 128}}}, layer / 3.0f);
        Colour shade = ramp({{0.0f, {226, 178, 170}}, {1.0f, {214, 150, 120}}}, layer / 3.0f);
        // The whole crest line is worked out first because the slope of a column needs its
        // neighbours on both sides.
        std::vector<float> top(static_cast<size_t>(W));
        for (int x = 0; x < W; ++x)
            top[size_t(x)] = base - 7.0f * std::sin(x * (0.035f + 0.01f * layer) + layer * 1.7f) -
                             4.0f * fbm(x * 0.05f, layer * 3.0f, 502, 2);
        for (int x = 0; x < W; ++x) {
            // Rows count downward, so a crest rising to the right gives a negative slope. From row
            // 80 to row 76 it is -1, and the column is fully lit. The indices are held inside the
            // array at the picture's sides.
            float slope = (top[size_t(std::min(x + 4, W - 1))] - top[size_t(std::max(x - 4, 0))]) / 4.0f;
            float sunny = smoothstep(-0.5f, 0.5f, -slope);  // slopes rising to the right face the sun
            float t = top[size_t(x)];
            for (int y = int(t); y < H; ++y) {
                // Ripples are measured from the crest, not from the top of the picture, so they
                // follow the dune's outline, repeating about every 5 rows.
                float ripple = 0.5f + 0.5f * std::sin((y - t) * 1.3f);
                // On a fully lit slope ripples lower the mix from 1 to 0.91. On a shaded one the
                // clamp leaves at most 0.06, so the ripples nearly vanish there.
                Colour c = mix(shade, lit, clamp01(sunny - 0.15f * ripple + 0.06f));
                c = mix(c, Colour{255, 240, 210}, 0.35f * smoothstep(t + 2, t, float(y)));
                blend(img, x, y, c, clamp01(y - t + 0.5f));
            }
        }
    }
}

// A banded gas giant with rings and a moon, high in a pale daytime sky.
void paint_gas_giant(Image& img)
{
    vertical_gradient(img, {{0.0f, {168, 188, 234}}, {1.0f, {218, 222, 246}}});
    add_sparkles(img, 601, 70, {230, 236, 255});
    // With a radius of 70 the disc spans columns -12 to 128 and rows 4 to 144, so the left and
    // bottom of the picture crop it. The tilt is in radians, about 14 degrees.
    const float cx = 58, cy = 74, r = 70, tilt = 0.25f;
    // Turns the point into the ring's own axes, then divides the short axis by 0.22 to undo the
    // foreshortening. A point 22 pixels from the centre along that axis has radius 100. The radius
    // comes back through the reference, the side of the ring as the result.
    auto ring_at = [&](float x, float y, float& radius) {
        float dx = x - cx, dy = y - cy;
        float u = dx * std::cos(tilt) + dy * std::sin(tilt), v = -dx * std::sin(tilt) + dy * std::cos(tilt);
        radius = std::hypot(u, v / 0.22f);
        return v;  // negative: the ring's far half, behind the planet
    };
    // The ring runs from radius 82 to 116, clear of the planet's 70. Outside it alpha is 0, so the
    // colour returned there has no effect when mixed. The dark gap covers radii of about 100.7 to
    // 103.1.
    auto ring_colour = [](float radius, float& alpha) {
        float t = (radius - 82) / 34;
        alpha = 0;
        if (t > 0 && t < 1) {
            alpha = (0.5f + 0.2f * std::sin(t * 19) + 0.12f * std::sin(t * 47)) * smoothstep(0.0f, 0.08f, t) * smoothstep(1.0f, 0.9f, t);
            if (t > 0.55f && t < 0.62f)
                alpha *= 0.15f;  // the gap between the inner and outer ring
        }
        return mix(Colour{252, 240, 216}, Colour{214, 196, 180}, t);
    };
    for_each_pixel(img, [&](int x, int y, Colour& c) {
        float radius, alpha;
        float v = ring_at(x + 0.5f, y + 0.5f, radius);
        Colour rc = ring_colour(radius, alpha);
        float dx = (x + 0.5f - cx) / r, dy = (y + 0.5f - cy) / r;
        float d2 = dx * dx + dy * dy;
        // The order here gives the depth. The ring goes on first where it is behind or beside the
        // planet, and the planet then covers the far half. The near half in front of the disc is
        // left for the last step, so no pixel gets the ring twice.
        if (v < 0 || d2 > 1)
            c = mix(c, rc, alpha);
        if (d2 <= 1) {
            // Height of the sphere's surface toward the viewer, 1 at the centre and 0 at the limb.
            // The test above keeps the root from getting a negative number.
            float z = std::sqrt(1 - d2);
            // The same tilt as the ring's, so the cloud bands run parallel to it.
            float lat = dy * std::cos(tilt) - dx * std::sin(tilt);
            float swirl = fbm(dx * 3.0f, lat * 14.0f, 602, 4);
            float band = 0.5f + 0.5f * std::sin(lat * 22.0f + 3.0f * swirl);
            Colour surface = ramp({{0.0f, {222, 172, 140}}, {0.5f, {244, 212, 172}}, {1.0f, {255, 246, 228}}}, band);
            // Distance from the oval storm's centre in units of its half axes, 11.2 by 4.9 pixels;
            // 1 is its rim.
            float spot = std::hypot((dx - 0.3f) / 0.16f, (lat + 0.28f) / 0.07f);
            surface = mix(surface, Colour{236, 140, 110}, 0.8f * smoothstep(1.0f, 0.6f, spot));
            // Day side: the shading stays soft so the planet keeps its light colours.
            float light = 0.74f + 0.26f * clamp01(0.15f + 1.0f * (0.55f * dx - 0.35f * dy + 0.75f * z));
            Colour planet = scale(surface, light);
            planet = mix(planet, Colour{200, 214, 255}, 0.45f * std::pow(1 - z, 3.0f));  // hazy limb
            // Distance to the limb in pixels plus one half, so a pixel centred on the limb is half
            // covered and the outline comes out smooth.
            c = mix(c, planet, clamp01((1 - std::sqrt(d2)) * r + 0.5f));
            if (v >= 0)
                c = mix(c, rc, alpha);
        }
    });
    // The brighter disc sits 1.5 pixels up and to the right, leaving a darker crescent at the
    // lower left as the moon's shaded side.
    fill_circle(img, 138, 22, 6, {196, 200, 216});
    fill_circle(img, 139.5f, 20.5f, 4.5f, {244, 246, 252}, 0.85f);
}

// A tiled swimming pool floor with a lane marking, lit by caustics.
void paint_pool(Image& img)
{
    const int tile = 10;
    for_each_pixel(img, [&](int x, int y, Colour& c) {
        // Whole-number division gives 16 by 12 tiles. The lane is two tiles wide, columns 70 to
        // 89, and the second row of tiles widens it to four for the crossbar.
        int tx = x / tile, ty = y / tile;
        bool grout = x % tile == 0 || y % tile == 0;
        bool lane = (tx == 7 || tx == 8) && ty >= 1 && ty <= 10;
        bool lane_end = (tx >= 6 && tx <= 9) && ty == 1;
        Colour tile_colour = (lane || lane_end) ? Colour{86, 144, 232} : Colour{160, 222, 244};
        // The hash depends on the tile and not on the pixel, so a whole tile shares one small
        // change in brightness, up to 8 levels either way.
        tile_colour = add(tile_colour, {16, 16, 16}, hash01(tx, ty, 701) - 0.5f);
        c = grout ? Colour{236, 248, 252} : tile_colour;
        // Depth and tint come before the caustics, which keeps the light lines from being dulled
        // by them.
        c = scale(c, 1.0f - 0.1f * (y / float(H)));  // deeper water is a little darker
        c = mix(c, Colour{90, 190, 226}, 0.2f);      // the water's own tint
        c = mix(c, Colour{255, 255, 255}, 0.6f * caustic(x * 0.085f, y * 0.085f, 702));
    });
}

// A synthwave morning: a striped sun behind lilac hills and a glowing grid on a pale floor.
void paint_neon(Image& img)
{
    const float horizon = 66, vx = 80;
    vertical_gradient(img, {{0.0f, {188, 170, 240}}, {0.3f, {236, 186, 232}}, {0.55f, {255, 206, 178}}, {1.0f, {255, 206, 178}}});
    add_sparkles(img, 801, 60, {255, 230, 250});
    // The floor replaces the gradient from the horizon down. The sun and hills below stop at that
    // row, so they need no clipping against it.
    for (int y = int(horizon); y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.at(x, y) = mix(Colour{238, 214, 246}, Colour{214, 190, 240}, (y - horizon) / (H - horizon));
    // A striped sun rising behind the hills.
    const float sx = 80, sy = 44, sr = 24;
    for (int y = 0; y < int(horizon); ++y)
        for (int x = 0; x < W; ++x) {
            float d = std::hypot(x + 0.5f - sx, y + 0.5f - sy);
            float t = (y - (sy - sr)) / (2 * sr);
            // Stripes begin in the sun's lower half and repeat every 6 rows. The limit grows with
            // t: 1 row is left out just below the middle and 4 near the horizon. Those rows keep
            // the sky already painted there.
            float gap = t > 0.5f ? std::fmod(y - (sy - sr), 6.0f) < (t - 0.45f) * 8.0f : false;
            if (!gap)
                blend(img, x, y, ramp({{0.0f, {255, 246, 150}}, {0.6f, {255, 176, 120}}, {1.0f, {255, 120, 180}}}, t), clamp01(sr + 0.5f - d));
        }
    add_glow(img, sx, sy, 50, {255, 200, 230}, 0.2f);
    for (int x = 0; x < W; ++x) {
        // The last factor flattens the hills within 10 pixels of the middle so the sun stays in
        // view, and lets them reach full height from 45 pixels out.
        float top = horizon - 2 - 16.0f * ridged(x * 0.03f, 2.0f, 802, 3) * smoothstep(10, 45, std::fabs(x - 80.0f));
        for (int y = int(top); y < int(horizon); ++y)
            img.at(x, y) = y == int(top) ? Colour{255, 70, 210} : mix(Colour{196, 164, 230}, Colour{176, 150, 224}, (y - top) / 18.0f);
    }
    // A glowing grid on the floor, drawn in perspective toward the sun.
    Colour grid = {255, 80, 210};
    // Lines start 5 pixels apart at the horizon and aim for 40 apart at row 160, below the
    // picture. They leave the bottom edge still spreading, about 25 apart.
    for (int k = -12; k <= 12; ++k)
        draw_segment(img, vx + k * 5.0f, horizon, vx + k * 40.0f, float(H + 40), 1.0f, grid, 0.8f);
    // Dividing by 13 - k widens the gaps toward the viewer: the first two lines are at rows 68.5
    // and 69.1, the last two at 90.9 and 105.8. At k = 13 this would divide by zero, so the loop
    // must end before that.
    for (int k = 1; k < 12; ++k) {
        float y = horizon + 56.0f / (13 - k) * 1.6f - 5;
        if (y > horizon)
            draw_segment(img, 0, y, W, y, 1.0f, grid, 0.8f);
    }
    // The haze goes on after the grid so that the crowded lines near the horizon melt into it. It
    // starts at one half and falls to about 0.18 after 8 rows.
    for_each_pixel(img, [&](int, int y, Colour& c) {
        if (y >= horizon)
            c = mix(c, Colour{255, 180, 236}, 0.5f * std::exp(-(y - horizon) / 8.0f));
    });
}

// Every style is a light picture: black texts drawn over the field must keep a
// contrast of at least 4.5:1, which needs a relative luminance of 0.175 behind
// them. Rock, ship and picture stay above LIGHT_FLOOR, a little more, for the
// ripples and the 16-bit screen's rounding.
const float LIGHT_FLOOR = 0.2f;

// The table is built on the first call and shared by later ones. A new style needs a row here and
// a painter above. Its name becomes part of two file names, and its description must stay on one
// line because write_lev puts a single comment mark before it.
const std::vector<Style>& styles()
{
    static const std::vector<Style> all = {
        {"nebula", "A pastel nebula: soft blue, violet and pink gas clouds in a pale lilac sky with sparkling stars; violet, rose, sage and sandstone rock.",
         paint_nebula,
         {{{226, 214, 252}, {150, 128, 200}}, {{252, 206, 218}, {204, 128, 150}}, {{214, 240, 210}, {128, 172, 136}}, {{252, 236, 190}, {196, 164, 112}}},
         {{255, 50, 60}, {255, 120, 0}, {230, 30, 200}, {0, 170, 180}}},
        {"reef", "A sunny lagoon: shafts of light and caustics in turquoise water, sea grass and rising bubbles; coral, sand, sponge and purple coral rock.",
         paint_reef,
         {{{255, 184, 172}, {228, 112, 120}}, {{252, 236, 190}, {212, 178, 118}}, {{255, 226, 122}, {226, 164, 60}}, {{232, 184, 242}, {176, 112, 192}}},
         {{255, 60, 60}, {255, 120, 0}, {240, 40, 200}, {150, 90, 255}}},
        {"lava", "A lava field by day: pale ash crust cracked open on bright orange melt, with sparks; cool ash, obsidian, pumice and slate rock.",
         paint_lava,
         {{{218, 218, 230}, {150, 148, 162}}, {{214, 194, 244}, {146, 122, 182}}, {{236, 226, 212}, {176, 160, 150}}, {{192, 212, 238}, {116, 138, 170}}},
         {{0, 200, 230}, {60, 120, 255}, {0, 190, 90}, {200, 40, 255}}},
        {"aurora", "Polar dawn: pale green and violet curtains of the aurora in a light sky over snowy peaks; snow, teal ice, lavender and rose granite rock.",
         paint_aurora,
         {{{130, 160, 220}, {236, 242, 252}}, {{200, 250, 240}, {70, 170, 160}}, {{230, 215, 255}, {160, 120, 200}}, {{255, 220, 225}, {200, 130, 150}}},
         {{255, 70, 70}, {255, 140, 0}, {240, 50, 200}, {236, 190, 0}}},
        {"dunes", "A desert morning: rippled sand dunes under a pale sky with the sun low on the horizon; slate, violet, teal and stone rock.",
         paint_dunes,
         {{{202, 212, 238}, {120, 132, 172}}, {{222, 192, 242}, {156, 116, 186}}, {{172, 228, 222}, {80, 152, 152}}, {{216, 216, 222}, {136, 136, 146}}},
         {{240, 40, 100}, {0, 170, 200}, {214, 40, 255}, {0, 180, 80}}},
        {"giant", "A banded gas giant with rings and a moon, high in a pale daytime sky; moon, ice, tan and rose rock.",
         paint_gas_giant,
         {{{232, 232, 240}, {150, 150, 166}}, {{204, 232, 252}, {100, 146, 192}}, {{242, 222, 188}, {178, 142, 106}}, {{242, 202, 208}, {182, 122, 132}}},
         {{255, 60, 60}, {0, 190, 110}, {235, 40, 200}, {0, 160, 220}}},
        {"pool", "A tiled swimming pool floor with a lane marking, lit by caustics; terracotta, moss, sandstone and plum rock.",
         paint_pool,
         {{{252, 182, 142}, {206, 116, 80}}, {{202, 228, 152}, {126, 162, 86}}, {{246, 226, 162}, {200, 166, 96}}, {{236, 182, 222}, {176, 110, 156}}},
         {{255, 40, 40}, {255, 110, 0}, {240, 30, 180}, {255, 200, 0}}},
        {"neon", "A synthwave morning: a striped sun behind lilac hills and a glowing grid on a pale floor; rock with bright neon edges.",
         paint_neon,
         {{{0, 236, 255}, {120, 142, 212}}, {{255, 90, 210}, {186, 122, 192}}, {{255, 200, 60}, {202, 142, 122}}, {{172, 142, 255}, {142, 122, 212}}},
         {{255, 40, 130}, {0, 200, 220}, {255, 150, 0}, {150, 90, 255}}},
    };
    return all;
}

// Refuses a style whose picture, rock or ship could put black text on a dark ground.
bool light_enough(const Style& style, const Image& img)
{
    // Checks go on after the first failure, so one run reports all the colours of a style that are
    // too dark. At the floor of 0.2, black text has a contrast of 0.25 / 0.05 = 5.
    bool ok = true;
    auto check = [&](const char* what, int index, Colour c) {
        float l = screen_luminance(c);
        if (l < LIGHT_FLOOR) {
            std::fprintf(stderr, "mediagen: style %s: %s %d is too dark (luminance %.3f, at least %.3f)\n", style.name, what,
                         index, l, LIGHT_FLOOR);
            ok = false;
        }
    };
    auto colour = [](const int* rgb) { return Colour{float(rgb[0]), float(rgb[1]), float(rgb[2])}; };
    for (size_t i = 0; i < style.rocks.size(); ++i) {
        check("rock edge", int(i), colour(style.rocks[i].edge));
        check("rock fill", int(i), colour(style.rocks[i].fill));
    }
    for (size_t i = 0; i < style.ships.size(); ++i)
        check("ship colour", int(i), colour(style.ships[i].data()));
    // The picture is judged by its darkest value, not its average, since text may lie over any
    // part of it. The image must therefore be painted before this is called.
    float darkest = darkest_luminance(img);
    if (darkest < LIGHT_FLOOR) {
        std::fprintf(stderr, "mediagen: style %s: the picture is too dark (luminance %.3f, at least %.3f)\n", style.name,
                     darkest, LIGHT_FLOOR);
        ok = false;
    }
    return ok;
}

// Writes the style as text: the picture's file name, then the rock pairs and the ship colours,
// each list after its own count. The counts come from the vectors, so they match the rows that
// follow.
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
    // Buffered text may reach the disk only at this point, so a full disk can show up as a failed
    // close. The result therefore depends on it.
    return std::fclose(f) == 0;
}

}  // namespace

// Paints, checks and writes the styles one by one and returns the number of failed steps, 0 when
// all went well. One style can add up to three.
int make_level_styles(const std::string& media_dir)
{
    int failures = 0;
    for (const Style& style : styles()) {
        Image img(W, H);
        style.paint(img);
        // A style that is too dark counts as a failure, but its picture and level file are still
        // written. The caller has to look at the returned count, not at whether the files exist.
        failures += !light_enough(style, img);
        failures += !write_bmp24(media_dir + "/Images/" + style.name + ".bmp", img, true);
        failures += !write_lev(media_dir + "/bscript/" + style.name + ".lev", style);
    }
    return failures;
}
