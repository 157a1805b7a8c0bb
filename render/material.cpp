// Materials and the shaded palette: the lit colour of every material at every shade level,
// so that the shader needs one lookup per pixel.
#include <cmath>

#include "render/render.h"

MATLIST bpalette;

namespace {

// Sums of 256 or more saturate; anything below keeps the low 8 bits of its integer part.
uint8_t channel_byte(long double v) {
    if (v >= 256.0L)
        return 255;
    long double low = fmodl(truncl(v), 256.0L);
    return std::isnan(low) ? 0 : uint8_t(int(low));
}

long double power(double q, int32_t exponent) {
    if (exponent == 0)
        return 1.0L;
    return exp2l(double(exponent) * log2l(q));
}

} // namespace

uint16_t phong(MATERIAL m, int angle, const uint8_t* light) {
    const double q = costab[angle];
    const float a = float(power(q, m.spec_pow) * m.specular);
    const long double b = (long double)q * m.diffuse;
    uint8_t byte[3];
    for (int n = 0; n < 3; ++n) {
        const uint8_t k = m.color[n];
        byte[n] = channel_byte((long double)a * light[n] + b * k + (long double)m.ambient * k);
    }
    return uint16_t((byte[0] & 0xF8) << 8 | (byte[1] & 0xFC) << 3 | byte[2] >> 3);
}

void mat2wpal(const MATERIAL* mlst, const uint8_t* light) {
    for (int i = 0; i < 256; ++i)
        for (int l = 0; l < 128; ++l)
            palette[l][i] = phong(mlst[i], l, light);
}
