// PLACEHOLDER until the ship lands.
#include "play/ship.h"
ShipState ship;
const ShapeVertex ship_outline[9] = {};
ShapeVertex ship_vertices[9];
Shape ship_shape;
void init_ship() {}
void draw_ship() {}
