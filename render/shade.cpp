// The frame shader: every pixel's light angle against its bump angles, through the shade
// levels, to its material's lit colour.
#include <algorithm>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "render/shade_index.h"
#include "render/tables.h"

uint16_t shade_index[512][512];

void init_shade_index() {
    for (int j = 0; j < 512; ++j) {
        for (int k = 0; k < 512; ++k) {
            shade_index[j][k] = uint16_t(256 * std::min(dangle_table[j][k] + 1, 127));
        }
    }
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

inline uint16_t lit_pixel(uint32_t index, uint32_t material) {
    const uint16_t* levels = &shade_index[0][0];
    const uint16_t* lit = &palette[0][0];
    return lit[uint32_t(levels[index]) + material];
}

#if defined(__SSE2__) && defined(__x86_64__)
// The shade_index entries of four pixels, formed four at a time: the lookups are what
// costs, so the arithmetic around them stays off the integer units.
inline __m128i four_indices(const ROW_JOB& row, int h) {
    const __m128i mask = _mm_set1_epi32(0x1FF);
    const auto* cells = reinterpret_cast<const __m128i*>(row.bump + h);
    const __m128 c01 = _mm_castsi128_ps(_mm_loadu_si128(cells));
    const __m128 c23 = _mm_castsi128_ps(_mm_loadu_si128(cells + 1));
    const __m128i bump_x = _mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i bump_y = _mm_castps_si128(_mm_shuffle_ps(c01, c23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i light_x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.light_x + h));
    const __m128i ax = _mm_and_si128(_mm_sub_epi32(light_x, bump_x), mask);
    const __m128i ay = _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(row.light_y), bump_y), mask);
    return _mm_or_si128(_mm_slli_epi32(ay, 9), ax);
}

// Eight pixels gathered into one vector, so that the frame is written 16 bytes at a time.
inline void shade_eight(const ROW_JOB& row, int h) {
    const __m128i low = four_indices(row, h), high = four_indices(row, h + 4);
    const uint64_t i01 = uint64_t(_mm_cvtsi128_si64(low));
    const uint64_t i23 = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low)));
    const uint64_t i45 = uint64_t(_mm_cvtsi128_si64(high));
    const uint64_t i67 = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high)));
    const uint8_t* m = row.material + h;
    __m128i eight = _mm_cvtsi32_si128(lit_pixel(uint32_t(i01), m[0]));
    eight = _mm_insert_epi16(eight, lit_pixel(uint32_t(i01 >> 32), m[1]), 1);
    eight = _mm_insert_epi16(eight, lit_pixel(uint32_t(i23), m[2]), 2);
    eight = _mm_insert_epi16(eight, lit_pixel(uint32_t(i23 >> 32), m[3]), 3);
    eight = _mm_insert_epi16(eight, lit_pixel(uint32_t(i45), m[4]), 4);
    eight = _mm_insert_epi16(eight, lit_pixel(uint32_t(i45 >> 32), m[5]), 5);
    eight = _mm_insert_epi16(eight, lit_pixel(uint32_t(i67), m[6]), 6);
    eight = _mm_insert_epi16(eight, lit_pixel(uint32_t(i67 >> 32), m[7]), 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.out + h), eight);
}

void shade_row(const ROW_JOB& row) {
    for (int h = 0; h < SCREEN_W; h += 8) {
        shade_eight(row, h);
    }
}
#else
void shade_row(const ROW_JOB& row) {
    for (int h = 0; h < SCREEN_W; ++h) {
        const uint32_t ax = uint32_t(row.light_x[h] - row.bump[h].h) & 0x1FF;
        const uint32_t ay = uint32_t(row.light_y - row.bump[h].v) & 0x1FF;
        row.out[h] = lit_pixel(ay << 9 | ax, row.material[h]);
    }
}
#endif

} // namespace

void showbump() {
    for (int i = 0; i < SCREEN_H; ++i) {
        // The mouse routine writes the record only between frames; reading it once a row
        // keeps a move taking effect from the next row, as it would pixel by pixel.
        const MOUSE_DATA* mouse = mouse_data;
        const int mx = mouse->x, my = mouse->y;
        shade_row(ROW_JOB{&angle_table[ANGLE_TABLE_MIDDLE - mx],
                          angle_table[ANGLE_TABLE_MIDDLE + i - my], bumpmap[i], screen[i],
                          &dblbuffer[i * SCREEN_W]});
    }
}
