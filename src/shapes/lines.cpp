// PLACEHOLDER until line drawing lands.
#include "shapes/lines.h"
void draw_polyline(SDL_Surface*, const ScreenPoint*, int, uint16_t) {}
int draw_clipped_line(int32_t, int32_t, int32_t, int32_t, uint16_t, uint16_t*, int) { return 1; }
int clip_line(int32_t&, int32_t&, int32_t&, int32_t&) { return 0; }
int draw_line(int32_t, int32_t, int32_t, int32_t, uint16_t, uint16_t*, int) { return 1; }
