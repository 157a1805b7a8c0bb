// The frame shader: every pixel's light angle against its bump angles, through the shade
// levels, to its material's lit colour.
#include <algorithm>
#include <cstring>

#include "render/render.h"
#include "render/shade_index.h"

uint16_t shade_index[512][512];

void init_shade_index() {
    for (int j = 0; j < 512; ++j)
        for (int k = 0; k < 512; ++k)
            shade_index[j][k] = uint16_t(256 * std::min(dangle_table[j][k] + 1, 127));
}

namespace {

// One row shaded: light_x[h] is the horizontal light angle of column h, light_y the vertical
// one of the row.
struct ROW_JOB {
    const int32_t* light_x;
    int32_t light_y;
    const POLARC* bump;
    const uint8_t* material;
    uint16_t* out;
};

// Unsigned throughout, so that no index needs widening with its sign.
inline uint32_t shade_pixel(const ROW_JOB& row, int h) {
    const uint32_t ax = uint32_t(row.light_x[h] - row.bump[h].h) & 0x1FF;
    const uint32_t ay = uint32_t(row.light_y - row.bump[h].v) & 0x1FF;
    return palette[0][uint32_t(shade_index[0][ay << 9 | ax]) + row.material[h]];
}

void shade_row(const ROW_JOB& row) {
    for (int h = 0; h < SCREEN_W; h += 4) {
        const uint64_t four =
            uint64_t(shade_pixel(row, h)) | uint64_t(shade_pixel(row, h + 1)) << 16 |
            uint64_t(shade_pixel(row, h + 2)) << 32 | uint64_t(shade_pixel(row, h + 3)) << 48;
        std::memcpy(row.out + h, &four, sizeof four);
    }
}

} // namespace

void showbump() {
    for (int i = 0; i < SCREEN_H; ++i) {
        // The mouse routine writes the record only between frames; reading it once a row
        // keeps a move taking effect from the next row, as it would pixel by pixel.
        const MOUSE_DATA* mouse = mouse_data;
        const int mx = mouse->x, my = mouse->y;
        shade_row(ROW_JOB{&angle_table[320 - mx], angle_table[i - my + 320], bumpmap[i], screen[i],
                          &dblbuffer[i * SCREEN_W]});
    }
}
