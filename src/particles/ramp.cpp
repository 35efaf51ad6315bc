// The particle colour ramp: eight palettes of six colours in the screen's pixel format.
#include "particles/ramp.h"

#include <SDL/SDL.h>

#include "core/video.h"

uint16_t particle_ramp[48];

namespace {

struct Rgb {
    uint8_t r, g, b;
};

const Rgb RAMP_COLOURS[48] = {
    // PALETTE_RED
    {255, 0, 0}, {204, 0, 0}, {153, 0, 0}, {128, 0, 0}, {102, 0, 0}, {51, 0, 0},
    // PALETTE_BLUE: colours 2 and 3 repeat and colour 5 is a shade brighter than colour 4; kept as they are
    {0, 0, 255}, {0, 0, 204}, {0, 0, 153}, {0, 0, 153}, {0, 0, 102}, {0, 0, 151},
    // PALETTE_GREEN
    {0, 255, 0}, {0, 204, 0}, {0, 153, 0}, {0, 128, 0}, {0, 102, 0}, {0, 51, 0},
    // PALETTE_WHITE
    {255, 255, 255}, {221, 221, 221}, {153, 153, 153}, {119, 119, 119}, {51, 51, 51}, {17, 17, 17},
    // PALETTE_YELLOW
    {255, 255, 153}, {255, 255, 102}, {255, 255, 51}, {255, 255, 0}, {255, 204, 51}, {204, 153, 51},
    // PALETTE_PURPLE
    {128, 0, 128}, {153, 0, 204}, {153, 51, 204}, {204, 0, 255}, {204, 51, 255}, {204, 102, 255},
    // PALETTE_PINK
    {255, 0, 204}, {255, 51, 204}, {255, 102, 204}, {255, 153, 204}, {255, 153, 255}, {255, 204, 255},
    // PALETTE_FIRE
    {255, 51, 51}, {255, 102, 0}, {255, 153, 51}, {255, 153, 0}, {255, 204, 0}, {255, 204, 102},
};

}  // namespace

void build_particle_ramp() {
    if (!screen) return;
    for (int i = 0; i < 48; i++) {
        const Rgb& c = RAMP_COLOURS[i];
        particle_ramp[i] = (uint16_t)SDL_MapRGB(screen->format, c.r, c.g, c.b);
    }
}
