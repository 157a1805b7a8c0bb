// Glyphs are rendered large, measured against the capital height, then resampled into their
// cells; relief comes from the distance to the outline, so every stroke gets a bevelled rim.
#include "tools/quelp-assets/font_gen.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tools/quelp-assets/raster.h"

namespace quelp {

namespace {

constexpr int SS = 8; // glyphs are rendered this many times larger than their cells

// Where a glyph's picture goes in its cell: `cap` rows for a capital, with its top at row
// `top`; the ink centred in the first `ink_w` columns (the rest stay blank to part glyphs).
struct CellFit {
    int w, h, top, cap, ink_w;
};

struct GlyphPlanes {
    Plane cover, profile; // coverage 0..1 and bevel profile 0..1 per cell pixel
};

// Mean of src over the box of w by h source pixels whose top-left corner is (x0, y0).
float sample(const Plane& src, float x0, float y0, float w, float h) {
    constexpr int N = 6;
    float sum = 0;
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < N; ++i) {
            int x = int(x0 + (i + 0.5f) * w / N), y = int(y0 + (j + 0.5f) * h / N);
            sum += src.inside(x, y) ? src.at(x, y) : 0;
        }
    }
    return sum / (N * N);
}

// The first and last column that hold ink; right < left when there is none.
void ink_columns(const Plane& p, int& left, int& right) {
    left = p.w;
    right = -1;
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            if (p.at(x, y) > 0.05f) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
}

GlyphPlanes render_glyph(const std::string& ttf, char ch, const CellFit& fit, float bevel) {
    // Em size for the wanted capital height; DejaVu's capitals are 0.73 em.
    int em = int(std::lround(fit.cap / 0.729));
    TypeMetrics m;
    Plane big = render_text(ttf, em, std::string(1, ch), SS, &m);
    int left = 0, right = 0;
    ink_columns(big, left, right);
    GlyphPlanes g{Plane(fit.w, fit.h), Plane(fit.w, fit.h)};
    if (right < left) {
        return g;
    }
    float step = float(m.cap) / float(fit.cap); // source pixels per cell pixel, vertically
    float ink = float(right - left + 1);
    float stepx = std::max(step, ink / float(fit.ink_w)); // squeeze only what is too wide
    float x_origin = float(left) - (fit.ink_w - ink / stepx) / 2 * stepx;
    float y_origin = float(m.ascent - m.cap) - float(fit.top) * step;
    Plane dist = inside_distance(big);
    for (float& d : dist.v) {
        d = std::min(d / (bevel * step), 1.0f);
    }
    for (int y = 0; y < fit.h; ++y) {
        for (int x = 0; x < fit.ink_w; ++x) {
            float sx = x_origin + x * stepx, sy = y_origin + y * step;
            g.cover.at(x, y) = sample(big, sx, sy, stepx, step);
            g.profile.at(x, y) = sample(dist, sx, sy, stepx, step);
        }
    }
    return g;
}

} // namespace

Charmap checked_charmap(const std::string& path) {
    Charmap map = read_charmap(path);
    for (size_t i = 0; i < map.chars.size(); ++i) {
        char c = map.chars[i];
        if (std::islower(static_cast<unsigned char>(c))) {
            throw FormatError(path + ": '" + std::string(1, c) +
                              "' is lower case; names are written in capitals");
        }
        if (map.chars.find(c) != i) {
            throw FormatError(path + ": '" + std::string(1, c) + "' appears twice");
        }
    }
    return map;
}

BumpFont generate_bump_font(const Charmap& map, const std::string& ttf, int face, int rim) {
    const CellFit fit{NAME_GLYPH_W, NAME_GLYPH_H, 2, 11, NAME_GLYPH_W - 1};
    BumpFont f;
    f.width = NAME_GLYPH_W * FONT_GLYPHS;
    f.height = NAME_GLYPH_H;
    f.color.assign(size_t(f.width) * f.height, 0);
    f.relief.assign(f.color.size(), 0);
    for (size_t i = 0; i < map.chars.size(); ++i) {
        if (map.chars[i] == ' ') {
            continue;
        }
        GlyphPlanes g = render_glyph(ttf, map.chars[i], fit, 1.3f);
        int x0 = int(i + 1) * NAME_GLYPH_W;
        for (int y = 0; y < fit.h; ++y) {
            for (int x = 0; x < fit.w; ++x) {
                float c = g.cover.at(x, y);
                if (c < 0.2f) {
                    continue;
                }
                size_t at = size_t(y) * f.width + x0 + x;
                f.color[at] = uint8_t(c >= 0.55f ? face : rim);
                f.relief[at] = uint8_t(std::lround(2 + 10 * g.profile.at(x, y)));
            }
        }
    }
    return f;
}

DigitFont generate_digit_font(const std::string& ttf, int face, int rim) {
    const CellFit fit{DIGIT_W, DIGIT_H, 1, 15, DIGIT_W - 2};
    DigitFont f;
    f.width = DIGIT_W * 10;
    f.height = DIGIT_H;
    f.strip.assign(size_t(f.width) * f.height, 0);
    for (int d = 0; d < 10; ++d) {
        GlyphPlanes g = render_glyph(ttf, char('0' + d), fit, 1.0f);
        for (int y = 0; y < fit.h; ++y) {
            for (int x = 0; x < fit.ink_w; ++x) {
                float c = g.cover.at(x, y);
                if (c >= 0.25f) {
                    f.strip[size_t(y) * f.width + d * DIGIT_W + 1 + x] =
                        uint8_t(c >= 0.6f ? face : rim);
                }
            }
        }
    }
    return f;
}

} // namespace quelp
