// Materials and the shaded palette: the lit colour of every material at every shade level,
// so that the shader needs one lookup per pixel.
#include <cmath>

#include "render/tables.h"

MATLIST bpalette;

namespace {

// Sums of 256 or more saturate; anything below keeps the low 8 bits of its integer part.
uint8_t channel_byte(long double v) {
    if (v >= 256.0L) {
        return 255;
    }
    if (v > -0x1p62L) {
        return uint8_t(int64_t(v)); // truncated toward zero, then its low 8 bits
    }
    const long double low = fmodl(truncl(v), 256.0L);
    return std::isnan(low) ? 0 : uint8_t(int(low));
}

// q to the power e, as 2 to the (e log2 q); log2q is log2 of q.
long double power(long double log2q, int32_t exponent) {
    return exponent == 0 ? 1.0L : exp2l(double(exponent) * log2q);
}

uint16_t lit_colour(const MATERIAL& m, double q, long double spec_power, const uint8_t* light) {
    const float a = float(spec_power * m.specular);
    const long double b = (long double)q * m.diffuse;
    uint8_t byte[3];
    for (int n = 0; n < 3; ++n) {
        const uint8_t k = m.color[n];
        byte[n] = channel_byte((long double)a * light[n] + b * k + (long double)m.ambient * k);
    }
    return uint16_t((byte[0] & 0xF8) << 8 | (byte[1] & 0xFC) << 3 | byte[2] >> 3);
}

} // namespace

uint16_t phong(MATERIAL m, int angle, const uint8_t* light) {
    const double q = costab[angle];
    return lit_colour(m, q, power(log2l(q), m.spec_pow), light);
}

// The powers depend only on the level and the exponent, so each level's logarithm is taken
// once and a run of materials with one exponent shares its powers.
void mat2wpal(const MATERIAL* mlst, const uint8_t* light) {
    long double log2q[128], powers[128];
    for (int l = 0; l < 128; ++l) {
        log2q[l] = log2l(double(costab[l]));
    }
    for (int i = 0; i < 256; ++i) {
        if (i == 0 || mlst[i].spec_pow != mlst[i - 1].spec_pow) {
            for (int l = 0; l < 128; ++l) {
                powers[l] = power(log2q[l], mlst[i].spec_pow);
            }
        }
        for (int l = 0; l < 128; ++l) {
            palette[l][i] = lit_colour(mlst[i], costab[l], powers[l], light);
        }
    }
}
