// Start-up tables: cosine and sine in 1024 steps and in degrees, and the refraction offsets.
#include "core/tables.h"

#include <cmath>

Fixed16 cos_table[1024];
Fixed16 sin_table[1024];
Fixed16 cos_deg_table[360];
Fixed16 sin_deg_table[360];
uint8_t refraction_table[511];

namespace {
const float PI_F = 3.1415927f;
}

void build_trig_tables() {
    for (int i = 0; i < 360; i++) {
        float a = (float)i * PI_F / 180.0f;
        cos_deg_table[i] = to_fixed((float)std::cos((double)a));
        sin_deg_table[i] = to_fixed((float)std::sin((double)a));
    }
    for (int j = 0; j < 1024; j++) {
        float a = (float)j * PI_F * (1.0f / 512.0f);
        cos_table[j] = to_fixed((float)std::cos((double)a));
        sin_table[j] = to_fixed((float)std::sin((double)a));
    }
}

void build_refraction_table() {
    for (int i = REFRACTION_MIN; i <= REFRACTION_MAX; i++) {
        int d = i / 4;
        double v = std::tan(std::asin(std::sin(std::atan((double)d)) * 0.5)) * d;
        // At d = +-2 the exact value is 1, which glibc gives a hair under and
        // musl (the browser build's) exactly: the table has always held 0 there.
        refraction_table[i - REFRACTION_MIN] = (uint8_t)(int)(v - 1e-9);
    }
}
