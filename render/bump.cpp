// The scene's bump map from its height map: each pixel's tilt along both axes from the
// heights of its neighbours.
#include <cmath>

#include "render/tables.h"

namespace {

constexpr int MAX_DIFF = 255;

void fill_interior(const PICTURE& h, const int32_t* angle_of_diff) {
    for (int y = 1; y < SCREEN_H - 1; ++y) {
        for (int x = 1; x < SCREEN_W - 1; ++x) {
            bumpmap[y][x].h = angle_of_diff[h[y][x + 1] - h[y][x - 1]];
            bumpmap[y][x].v = angle_of_diff[h[y + 1][x] - h[y - 1][x]];
        }
    }
}

// The edge cells have no neighbour beyond them, so they repeat the nearest interior cell.
void copy_edges() {
    constexpr int right = SCREEN_W - 1, bottom = SCREEN_H - 1;
    for (int y = 1; y < bottom; ++y) {
        bumpmap[y][0] = bumpmap[y][1];
        bumpmap[y][right] = bumpmap[y][right - 1];
    }
    for (int x = 1; x < right; ++x) {
        bumpmap[0][x] = bumpmap[1][x];
        bumpmap[bottom][x] = bumpmap[bottom - 1][x];
    }
    bumpmap[0][0] = bumpmap[1][1];
    bumpmap[0][right] = bumpmap[1][right - 1];
    bumpmap[bottom][0] = bumpmap[bottom - 1][1];
    bumpmap[bottom][right] = bumpmap[bottom - 1][right - 1];
}

void divide_all(int32_t scale) {
    for (auto& row : bumpmap) {
        for (POLARC& cell : row) {
            cell.h /= scale;
            cell.v /= scale;
        }
    }
}

} // namespace

int32_t slope_angle(int d) {
    return int32_t(atanl(double(d)) * ANGLE_SCALE);
}

void hight2bump(const PICTURE* hmap) {
    int32_t angles[2 * MAX_DIFF + 1];
    for (int d = -MAX_DIFF; d <= MAX_DIFF; ++d) {
        angles[d + MAX_DIFF] = slope_angle(d);
    }
    fill_interior(*hmap, angles + MAX_DIFF);
    copy_edges();
    divide_all(bump_scale);
}
