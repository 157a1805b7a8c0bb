// The light-angle tables, the cosine table and the bump divisor, built once at start-up.
// dangle_table is costly to evaluate literally, so it is built from thresholds of atan.
#include <cmath>
#include <cstring>

#include "platform/runtime.h"
#include "render/shade_index.h"
#include "render/tables.h"

std::array<int32_t, 2 * ANGLE_TABLE_MIDDLE> angle_table;
int32_t dangle_table[512][512];
float* costab;
int32_t bump_scale;

namespace {

constexpr double STEP_ANGLE = 0.01227184630308513; // the double pi / 256
constexpr double PI = 3.141592653589793;
constexpr int MAX_DANGLE = 128;

// Every conversion truncates, so the table value of r is the integer part of this.
long double scaled_atan(double r) {
    return atanl(r) * ANGLE_SCALE;
}

// The least double r >= 0 whose scaled atan reaches n; atan is monotone, so the doubles
// ordered by their bit patterns can be bisected.
double atan_threshold(int n) {
    uint64_t lo = 0;                     // scaled_atan(0) = 0 < n
    uint64_t hi = 0x7FF0000000000000ULL; // +inf, where it reaches 128
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        double r;
        std::memcpy(&r, &mid, sizeof r);
        if (int32_t(scaled_atan(r)) >= n) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    double r;
    std::memcpy(&r, &hi, sizeof r);
    return r;
}

// One row of dangle_table: the root of each entry rises or falls only a little from one
// column to the next, so the level found for the previous column is the place to start.
void fill_dangle_row(int32_t* row, long double tj2, const long double* tan_k,
                     const double* threshold) {
    int level = 0;
    for (int k = 0; k < 512; ++k) {
        double r = double(sqrtl(tj2 + tan_k[k] * tan_k[k]));
        while (level < MAX_DANGLE && r >= threshold[level + 1]) {
            ++level;
        }
        while (level > 0 && r < threshold[level]) {
            --level;
        }
        row[k] = level;
    }
}

void init_dangle_table() {
    long double tangent[512];
    for (int k = 0; k < 512; ++k) {
        tangent[k] = tanl(double(k * STEP_ANGLE));
    }
    double threshold[MAX_DANGLE + 1];
    for (int n = 0; n <= MAX_DANGLE; ++n) {
        threshold[n] = atan_threshold(n);
    }
    for (int j = 0; j < 512; ++j) {
        fill_dangle_row(dangle_table[j], tangent[j] * tangent[j], tangent, threshold);
    }
}

} // namespace

void init_angle_table(int lh) {
    for (int k = 0; k < int(angle_table.size()); ++k) {
        // The quotient is formed in extended precision and only then rounded to double.
        double q = double((long double)(k - ANGLE_TABLE_MIDDLE) / lh);
        long double v = atanl(q) * ANGLE_SCALE;
        if (v < 0) {
            v += 512.0L;
        }
        angle_table[k] = int32_t(v);
    }
}

void init_tables() {
    init_angle_table(LIGHT_HEIGHT);
    init_dangle_table();
    init_shade_index();
}

void renderer_init(int bscale) {
    init_tables();
    bump_scale = bscale;
    costab = static_cast<float*>(xmalloc(512 * sizeof(float)));
    for (int i = 0; i < 512; ++i) {
        costab[i] = float(cosl(double(PI * i / 256.0)));
    }
}

void renderer_exit() {
    xfree(costab);
    costab = nullptr;
}
