// The player's ship: its state, its outline and its drawing.
#pragma once
#include <cstdint>
#include "core/types.h"
#include "shapes/shape.h"

struct ShipState {
    Fixed16 x, y;
    int32_t width, height;
    int32_t angle;
    Fixed16 vx, vy;
    Fixed16 next_x, next_y;
};

extern ShipState ship;
extern const ShapeVertex ship_outline[9];
extern ShapeVertex ship_vertices[9];
extern Shape ship_shape;

// The ship record and shape template as start-up sets them.
void init_ship();
void draw_ship();
// 1 when the pixel under the ship's centre is rock.
int ship_hits_terrain();
