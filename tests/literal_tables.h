// The light-angle tables evaluated exactly as their rules read, tangents recomputed for every
// entry: the reference that renderer_init must match entry for entry, and its time bound.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/tables.h"

struct LITERAL_TABLES {
    int32_t angle[640];
    int32_t dangle[512][512];
};

inline void literal_init_tables(LITERAL_TABLES* t) {
    constexpr double step_angle = 0.01227184630308513;
    for (int k = 0; k < 640; ++k) {
        long double v =
            atanl(double((long double)(k - 320) / (long double)LIGHT_HEIGHT)) * ANGLE_SCALE;
        if (v < 0) {
            v += 512.0L;
        }
        t->angle[k] = int32_t(v);
    }
    for (int j = 0; j < 512; ++j) {
        for (int k = 0; k < 512; ++k) {
            long double tj = tanl(double(j * step_angle));
            long double tk = tanl(double(k * step_angle));
            double r = double(sqrtl(tj * tj + tk * tk));
            t->dangle[j][k] = int32_t(atanl(r) * ANGLE_SCALE);
        }
    }
}
