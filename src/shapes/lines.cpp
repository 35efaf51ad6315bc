// Outcode clipping to the screen rectangle and Bresenham lines written straight into 16-bit pixels.
#include "shapes/lines.h"

#include "core/video.h"

namespace {

int outcode(int64_t x, int64_t y, int64_t right, int64_t bottom) {
    int code = 0;
    if (x < 0)
        code |= OUTCODE_W;
    else if (x > right)
        code |= OUTCODE_E;
    if (y > bottom)
        code |= OUTCODE_S;
    else if (y < 0)
        code |= OUTCODE_N;
    return code;
}

// n + 0.5 truncated toward zero.
int64_t half_up(int64_t n) { return n < 0 ? n + 1 : n; }

// Products are taken in 64 bits so that no pair of 32-bit end points can overflow.
int64_t cross_x(int64_t px, int64_t py, int64_t qx, int64_t qy, int64_t edge_y) {
    return px + (edge_y - py) * (qx - px) / (qy - py);
}
int64_t cross_y(int64_t px, int64_t py, int64_t qx, int64_t qy, int64_t edge_x) {
    return py + (edge_x - px) * (qy - py) / (qx - px);
}

// Moves P onto the rectangle by its code; only the first end point rounds on
// the plain sides, both round in the corners.
void move_point(int code, bool first, int64_t px, int64_t py, int64_t qx, int64_t qy, int64_t right, int64_t bottom,
                int64_t& nx, int64_t& ny) {
    nx = px;
    ny = py;
    switch (code) {
    case OUTCODE_N:
    case OUTCODE_S: {
        int64_t edge = code == OUTCODE_N ? 0 : bottom;
        int64_t x = cross_x(px, py, qx, qy, edge);
        nx = first ? half_up(x) : x;
        ny = edge;
        break;
    }
    case OUTCODE_W:
    case OUTCODE_E: {
        int64_t edge = code == OUTCODE_W ? 0 : right;
        int64_t y = cross_y(px, py, qx, qy, edge);
        nx = edge;
        ny = first ? half_up(y) : y;
        break;
    }
    case OUTCODE_N | OUTCODE_E:
    case OUTCODE_S | OUTCODE_E:
    case OUTCODE_N | OUTCODE_W:
    case OUTCODE_S | OUTCODE_W: {
        int64_t edge_y = (code & OUTCODE_N) ? 0 : bottom;
        int64_t edge_x = (code & OUTCODE_W) ? 0 : right;
        int64_t x = half_up(cross_x(px, py, qx, qy, edge_y));
        if (x < 0 || x > right) {
            nx = edge_x;
            ny = half_up(cross_y(px, py, qx, qy, edge_x));
        } else {
            nx = x;
            ny = edge_y;
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

void draw_polyline(SDL_Surface* surface, const ScreenPoint* points, int n, uint16_t colour) {
    if (!surface) return;
    SDL_LockSurface(surface);
    uint16_t* pixels = (uint16_t*)surface->pixels;
    int pitch = surface->pitch / 2;
    for (int i = 0; i + 1 < n; i++)
        draw_clipped_line(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, colour, pixels, pitch);
    SDL_UnlockSurface(surface);
}

int draw_clipped_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour, uint16_t* pixels, int pitch) {
    if (clip_line(x1, y1, x2, y2)) draw_line(x1, y1, x2, y2, colour, pixels, pitch);
    return 1;
}

int clip_line(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
    const int64_t right = screen_width - 1;
    const int64_t bottom = screen_height - 1;
    int code1 = outcode(x1, y1, right, bottom);
    int code2 = outcode(x2, y2, right, bottom);
    if (code1 & code2) return 0;
    if (code1 == 0 && code2 == 0) return 1;
    int64_t nx1, ny1, nx2, ny2;
    move_point(code1, true, x1, y1, x2, y2, right, bottom, nx1, ny1);
    move_point(code2, false, x2, y2, x1, y1, right, bottom, nx2, ny2);
    if (nx1 < 0 || nx1 > right || ny1 < 0 || ny1 > bottom) return 0;
    if (nx2 < 0 || nx2 > right || ny2 < 0 || ny2 > bottom) return 0;
    x1 = (int32_t)nx1;
    y1 = (int32_t)ny1;
    x2 = (int32_t)nx2;
    y2 = (int32_t)ny2;
    return 1;
}

int draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t colour, uint16_t* pixels, int pitch) {
    // An index rather than a moving pointer: the step after the last pixel may
    // point outside the surface, which an index may do and a pointer may not.
    ptrdiff_t at = (ptrdiff_t)y1 * pitch + x1;
    int32_t dx = x2 - x1;
    int32_t dy = y2 - y1;
    ptrdiff_t step_x = 1;
    ptrdiff_t step_y = pitch;
    if (dx < 0) {
        step_x = -1;
        dx = -dx;
    }
    if (dy < 0) {
        step_y = -step_y;
        dy = -dy;
    }
    if (dx > dy) {
        int32_t err = 2 * dy - dx;
        for (int32_t i = 0; i <= dx; i++) {
            pixels[at] = colour;
            if (err >= 0) {
                err -= 2 * dx;
                at += step_y;
            }
            err += 2 * dy;
            at += step_x;
        }
    } else {
        int32_t err = 2 * dx - dy;
        for (int32_t i = 0; i <= dy; i++) {
            pixels[at] = colour;
            if (err >= 0) {
                err -= 2 * dy;
                at += step_x;
            }
            err += 2 * dx;
            at += step_y;
        }
    }
    return 1;
}
