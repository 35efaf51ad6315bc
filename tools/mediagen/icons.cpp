// The desktop icons, and the browser game's at 192 and 512: the ship's outline
// climbing over rock boxes, as pixel art.
// Each small size has a design of its own drawn on its own pixel grid, so every
// edge falls on a pixel; 128 and 256 are the 64-pixel design enlarged by whole
// pixels, and the scalable SVG is that design as squares with crisp edges.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mediagen.h"

namespace fs = std::filesystem;

namespace {

// The ship's outline as the game draws it (src/play/ship.cpp), nose toward +x:
// the arrowhead with its rear notch, and the nozzle line through the notch.
const float SHIP_ARROW[][2] = {{6, 0}, {-6, 6}, {-2, 1}, {-2, -1}, {-6, -6}};
const float SHIP_NOZZLE[2][2] = {{0, 0}, {-6, 0}};

// Layout in sixteenths of the icon. Rock boxes as the terrain draws them: a
// fill with an edge one pixel wide (two from 64 pixels up), overlapping.
struct Box {
    float x, y, w, h;
};
const Box ROCKS[] = {{0, 6, 3, 7}, {13, 3, 3, 8}, {0, 11, 6, 5}, {10, 10, 6, 6}, {4, 13, 7, 3}};
const float SHIP_CENTRE_X = 8, SHIP_CENTRE_Y = 6.5f;
// Sixteenths per outline unit; the smallest icon draws the ship larger and
// solid, without a frame, so that its arrow and notch keep whole pixels.
const float SHIP_SCALE = 0.6f, SHIP_SCALE_SMALL = 0.75f;
const int SMALL = 16;
const float EXHAUST[][2] = {{8, 11}, {7, 12}, {9, 12.5f}, {8, 14}};     // particle dots, hottest last

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator<(const Rgba& o) const {
        return (uint32_t(r) << 24 | g << 16 | b << 8 | a) < (uint32_t(o.r) << 24 | o.g << 16 | o.b << 8 | o.a);
    }
};
const Rgba CLEAR = {0, 0, 0, 0};
const Rgba FRAME = {74, 53, 117, 255};
const Rgba SKY[] = {{159, 180, 242, 255}, {201, 184, 240, 255}, {244, 199, 217, 255}};
const Rgba ROCK_FILL = {180, 154, 216, 255};
const Rgba ROCK_EDGE = {110, 79, 160, 255};
const Rgba SHIP_FILL = {255, 90, 158, 255};
const Rgba SHIP_EDGE = {138, 31, 87, 255};
const Rgba FLAME[] = {{255, 90, 60, 255}, {255, 160, 64, 255}, {255, 224, 102, 255}, {255, 248, 200, 255}};

struct Raster {
    int n;
    std::vector<Rgba> px;
    explicit Raster(int size) : n(size), px(size_t(size) * size, CLEAR) {}
    Rgba& at(int x, int y) { return px[size_t(y) * n + x]; }
    const Rgba& at(int x, int y) const { return px[size_t(y) * n + x]; }
};

using Mask = std::vector<uint8_t>;

// The pixels at least `width` steps inside the mask: peeling it shows the edge.
Mask erode(const Mask& m, int n, int width) {
    Mask cur = m;
    for (int step = 0; step < width; step++) {
        Mask next(cur.size(), 0);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                next[y * n + x] = cur[y * n + x] && x > 0 && y > 0 && x < n - 1 && y < n - 1 && cur[y * n + x - 1] &&
                                  cur[y * n + x + 1] && cur[(y - 1) * n + x] && cur[(y + 1) * n + x];
        cur = next;
    }
    return cur;
}

// A shape with a crisp edge: the mask's outer `width` pixels in edge colour.
void paint(Raster& r, const Mask& m, int width, Rgba fill, Rgba edge) {
    const Mask inner = erode(m, r.n, width);
    for (size_t i = 0; i < m.size(); i++)
        if (m[i]) r.px[i] = inner[i] ? fill : edge;
}

bool inside_polygon(const float (*pts)[2], int count, float x, float y) {
    bool in = false;
    for (int i = 0, j = count - 1; i < count; j = i++) {
        const float xi = pts[i][0], yi = pts[i][1], xj = pts[j][0], yj = pts[j][1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// The design on a grid of n pixels: units are sixteenths of the icon.
Raster draw_design(int n) {
    Raster r(n);
    const float unit = n / 16.0f;
    const int line = n >= 64 ? 2 : 1;
    auto to_px = [&](float u) { return (int)std::lround(u * unit); };

    // The tile: rounded corners cut on whole pixels, a frame, sky in bands.
    const int corner = std::max(2, n / 8);
    Mask tile(size_t(n) * n, 0);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            const int dx = std::max({corner - 1 - x, x - (n - corner), 0});
            const int dy = std::max({corner - 1 - y, y - (n - corner), 0});
            tile[y * n + x] = dx * dx + dy * dy <= (corner - 1) * (corner - 1) + corner / 2;
        }
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            if (tile[y * n + x]) r.at(x, y) = SKY[std::min(2, y * 3 / n)];

    // Later boxes draw over earlier ones, edges included, as the terrain does.
    for (const Box& b : ROCKS) {
        const int x0 = to_px(b.x), y0 = to_px(b.y), x1 = to_px(b.x + b.w), y1 = to_px(b.y + b.h);
        for (int y = std::max(0, y0); y < std::min(n, y1); y++)
            for (int x = std::max(0, x0); x < std::min(n, x1); x++) {
                if (!tile[y * n + x]) continue;
                const bool edge = x < x0 + line || x >= x1 - line || y < y0 + line || y >= y1 - line;
                r.at(x, y) = edge ? ROCK_EDGE : ROCK_FILL;
            }
    }

    // The exhaust's dots, whole pixel squares like the game's particles.
    const int dot = std::max(1, n / 16);
    for (int i = 0; i < 4; i++) {
        const int x0 = to_px(EXHAUST[i][0]) - dot / 2, y0 = to_px(EXHAUST[i][1]);
        for (int y = y0; y < y0 + dot && y < n; y++)
            for (int x = x0; x < x0 + dot && x < n; x++)
                if (x >= 0 && y >= 0) r.at(x, y) = FLAME[i];
    }

    // The ship, nose up: the outline's x runs up the icon, its y across.
    const float ship_scale = n <= SMALL ? SHIP_SCALE_SMALL : SHIP_SCALE;
    float arrow[5][2];
    for (int i = 0; i < 5; i++) {
        arrow[i][0] = (SHIP_CENTRE_X + SHIP_ARROW[i][1] * ship_scale) * unit;
        arrow[i][1] = (SHIP_CENTRE_Y - SHIP_ARROW[i][0] * ship_scale) * unit;
    }
    Mask ship(size_t(n) * n, 0);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) ship[y * n + x] = inside_polygon(arrow, 5, x + 0.5f, y + 0.5f);
    paint(r, ship, line, n <= SMALL ? SHIP_EDGE : SHIP_FILL, SHIP_EDGE);
    // The nozzle line down the middle and out through the notch.
    const float nx0 = SHIP_CENTRE_X * unit, ny0 = (SHIP_CENTRE_Y - SHIP_NOZZLE[0][0] * ship_scale) * unit;
    const float ny1 = (SHIP_CENTRE_Y - SHIP_NOZZLE[1][0] * ship_scale) * unit;
    const int column = (int)std::floor(nx0 - line / 2.0f + 0.5f);
    for (int y = (int)std::lround(ny0); y < (int)std::lround(ny1); y++)
        for (int x = column; x < column + line; x++)
            if (x >= 0 && y >= 0 && x < n && y < n) r.at(x, y) = SHIP_EDGE;

    // The tile's frame last, over everything that reaches the border.
    if (n <= SMALL) return r;
    const Mask inner_tile = erode(tile, n, 1);
    for (size_t i = 0; i < tile.size(); i++)
        if (tile[i] && !inner_tile[i]) r.px[i] = FRAME;
    return r;
}

Raster enlarge(const Raster& r, int factor) {
    Raster big(r.n * factor);
    for (int y = 0; y < big.n; y++)
        for (int x = 0; x < big.n; x++) big.at(x, y) = r.at(x / factor, y / factor);
    return big;
}

bool write_png_rgba(const std::string& path, const Raster& r) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::fprintf(stderr, "mediagen: cannot encode %s\n", path.c_str());
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, r.n, r.n, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < r.n; y++) png_write_row(png, (png_const_bytep)&r.px[size_t(y) * r.n]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// One path per colour, each pixel run of a row a rectangle: the same squares
// at any size, kept crisp by the renderer.
bool write_svg(const std::string& path, const Raster& r) {
    std::map<Rgba, std::string> paths;
    for (int y = 0; y < r.n; y++)
        for (int x = 0; x < r.n;) {
            const Rgba c = r.at(x, y);
            int end = x + 1;
            while (end < r.n && r.at(end, y) == c) end++;
            if (c.a) paths[c] += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(end - x) +
                                 "v1h-" + std::to_string(end - x) + "z";
            x = end;
        }
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(r.n) + "\" height=\"" + std::to_string(r.n) + "\" viewBox=\"0 0 " +
                      std::to_string(r.n) + " " + std::to_string(r.n) + "\" shape-rendering=\"crispEdges\">\n";
    for (const auto& p : paths) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", p.first.r, p.first.g, p.first.b);
        svg += std::string("<path fill=\"") + colour + "\" d=\"" + p.second + "\"/>\n";
    }
    svg += "</svg>\n";
    return save_bytes(path, std::vector<uint8_t>(svg.begin(), svg.end()));
}

}  // namespace

int make_icons(const std::string& out_dir, const std::string& name) {
    int failures = 0;
    const Raster large = draw_design(64);
    struct Size {
        int px;
        Raster art;
    };
    const Size sizes[] = {{16, draw_design(16)}, {32, draw_design(32)}, {48, draw_design(48)},
                          {64, large},           {128, enlarge(large, 2)}, {256, enlarge(large, 4)}};
    for (const Size& s : sizes) {
        const fs::path dir = fs::path(out_dir) / "hicolor" / (std::to_string(s.px) + "x" + std::to_string(s.px)) / "apps";
        std::error_code ec;
        fs::create_directories(dir, ec);
        failures += !write_png_rgba((dir / (name + ".png")).string(), s.art);
    }
    const fs::path scalable = fs::path(out_dir) / "hicolor" / "scalable" / "apps";
    std::error_code ec;
    fs::create_directories(scalable, ec);
    failures += !write_svg((scalable / (name + ".svg")).string(), large);
    // The browser game's app icons, for its web manifest: the same design.
    const fs::path web = fs::path(out_dir) / "web";
    fs::create_directories(web, ec);
    failures += !write_png_rgba((web / "icon-192.png").string(), enlarge(large, 3));
    failures += !write_png_rgba((web / "icon-512.png").string(), enlarge(large, 8));
    return failures;
}
