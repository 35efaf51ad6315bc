// Vector outlines: translation, rotation from the 1024-step tables, and drawing as a closed polyline.
#include "shapes/shape.h"

#include <SDL/SDL.h>

#include <cmath>

#include "core/tables.h"
#include "core/video.h"
#include "shapes/lines.h"

ScreenPoint shape_points[MAX_SHAPE_POINTS];
Shape cursor_star;
ShapeVertex cursor_star_vertices[8];

namespace {

const ShapeVertex CURSOR_STAR_OUTLINE[8] = {
    {0, -8}, {2, -2}, {8, 0}, {2, 2}, {0, 8}, {-2, 2}, {-8, 0}, {-2, -2},
};

// Position plus vertex, truncated toward zero; far-off points are pinned to the
// 16-bit range so the conversion is always defined.
int16_t to_screen(int32_t base, float offset) {
    double v = std::trunc((double)base + (double)offset);
    if (!(v >= -32768.0)) v = -32768.0;  // also catches NaN
    if (v > 32767.0) v = 32767.0;
    return (int16_t)v;
}

}  // namespace

int shape_translate(Shape* shape, int32_t dx, int32_t dy) {
    if (!shape) return 0;
    shape->x += dx;
    shape->y += dy;
    return 1;
}

int shape_rotate(Shape* shape, int32_t angle) {
    if (!shape) return 0;
    // Any index maps into the table; -1024..1023 behaves as "add 1024 once".
    angle %= 1024;
    if (angle < 0) angle += 1024;
    float cos_a = from_fixed(cos_table[angle]);
    float sin_a = from_fixed(sin_table[angle]);
    float m[6];
    matrix_set(m, cos_a, sin_a, -sin_a, cos_a, 0.0f, 0.0f);
    if (!shape->vertices) return 1;
    for (int i = 0; i < shape->count; i++) {
        float v[2] = {shape->vertices[i].x, shape->vertices[i].y};
        float out[2];
        vector_times_matrix(v, m, out);
        shape->vertices[i].x = out[0];
        shape->vertices[i].y = out[1];
    }
    return 1;
}

int shape_draw(Shape* shape) {
    if (!shape || shape->visible == 0) return 0;
    int count = shape->count;
    if (count > MAX_SHAPE_POINTS - 1) count = MAX_SHAPE_POINTS - 1;
    if (count <= 0 || !shape->vertices) return 1;
    for (int i = 0; i < count; i++) {
        shape_points[i].x = to_screen(shape->x, shape->vertices[i].x);
        shape_points[i].y = to_screen(shape->y, shape->vertices[i].y);
    }
    shape_points[count] = shape_points[0];
    if (screen) draw_polyline(screen, shape_points, count + 1, shape->colour);
    return 1;
}

int matrix_set(float* m, float a0, float a1, float a2, float a3, float a4, float a5) {
    m[0] = a0;
    m[1] = a1;
    m[2] = a2;
    m[3] = a3;
    m[4] = a4;
    m[5] = a5;
    return 1;
}

// Each product is exact and the running sum is rounded to single precision
// after each addition: a fused multiply-add gives exactly that.
int vector_times_matrix(const float* v, const float* m, float* out) {
    for (int i = 0; i < 2; i++) {
        float sum = std::fmaf(v[0], m[i], 0.0f);
        sum = std::fmaf(v[1], m[2 + i], sum);
        out[i] = sum + m[4 + i];
    }
    return 1;
}

void init_cursor_star() {
    for (int i = 0; i < 8; i++) cursor_star_vertices[i] = CURSOR_STAR_OUTLINE[i];
    cursor_star.visible = 1;
    cursor_star.count = 8;
    cursor_star.x = 0;
    cursor_star.y = 0;
    cursor_star.colour = screen ? (uint16_t)SDL_MapRGBA(screen->format, 0, 0, 0, 255) : 0;
    cursor_star.vertices = cursor_star_vertices;
}
