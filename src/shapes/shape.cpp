// PLACEHOLDER until the outline module lands.
#include "shapes/shape.h"
#include "shapes/lines.h"
ScreenPoint shape_points[MAX_SHAPE_POINTS];
Shape cursor_star;
ShapeVertex cursor_star_vertices[8];
int shape_translate(Shape*, int32_t, int32_t) { return 0; }
int shape_rotate(Shape*, int32_t) { return 0; }
int shape_draw(Shape*) { return 0; }
int matrix_set(float*, float, float, float, float, float, float) { return 1; }
int vector_times_matrix(const float*, const float*, float*) { return 1; }
void init_cursor_star() {}
