// Vector outlines: move, rotate and draw a closed polygon of one-pixel lines.
#pragma once
#include <cstdint>

const int MAX_SHAPE_POINTS = 255;

struct ShapeVertex {
    float x, y;
};

struct Shape {
    int32_t visible;
    int32_t count;
    int32_t x, y;
    uint16_t colour;
    ShapeVertex* vertices;  // not owned
};

struct ScreenPoint {
    int16_t x, y;
};

extern ScreenPoint shape_points[MAX_SHAPE_POINTS];
extern Shape cursor_star;
extern ShapeVertex cursor_star_vertices[8];

int shape_translate(Shape* shape, int32_t dx, int32_t dy);
int shape_rotate(Shape* shape, int32_t angle);
int shape_draw(Shape* shape);
int matrix_set(float* m, float a0, float a1, float a2, float a3, float a4, float a5);
int vector_times_matrix(const float* v, const float* m, float* out);

// The menu cursor's star, set up at start-up.
void init_cursor_star();
