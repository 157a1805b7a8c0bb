// SDL2_ttf stays behind this file; the generators see only planes of floats.
#include "tools/quelp-assets/raster.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tools/common/files.h"

namespace quelp {

namespace {

// Starts SDL2_ttf on first use. Once it runs, TTF_WasInit turns further calls into no-ops, so
// open_font can call this for each font it opens.
void need_ttf() {
    if (!TTF_WasInit() && TTF_Init() != 0) {
        throw FormatError(std::string("SDL2_ttf: ") + TTF_GetError());
    }
}

struct FontCloser {
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
struct SurfaceFreer {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

using Font = std::unique_ptr<TTF_Font, FontCloser>;

// SDL_ttf leaves its error empty for some failures (a line too wide for a surface among them).
std::string ttf_error(const std::string& ttf, int pixels) {
    std::string why = TTF_GetError();
    return ttf + ": " +
           (why.empty() ? "cannot draw the text at " + std::to_string(pixels) + " pixels" : why);
}

Font open_font(const std::string& ttf, int pixels) {
    need_ttf();
    Font font(TTF_OpenFont(ttf.c_str(), pixels));
    if (!font) {
        throw FormatError(ttf_error(ttf, pixels));
    }
    // Unhinted outlines keep their proportions at every size, so a width measured at the plain
    // size stays close to the enlarged picture's width divided by its scale.
    TTF_SetFontHinting(font.get(), TTF_HINTING_NONE);
    return font;
}

} // namespace

int text_width(const std::string& ttf, int pixels, const std::string& text) {
    Font font = open_font(ttf, pixels);
    int w = 0, h = 0;
    // The error text outlives the call that set it; cleared here, ttf_error cannot report an older
    // failure as this one's reason.
    SDL_ClearError();
    if (TTF_SizeUTF8(font.get(), text.c_str(), &w, &h) != 0) {
        throw FormatError(ttf_error(ttf, pixels));
    }
    return w;
}

Plane render_text(const std::string& ttf, int pixels, const std::string& text, int ss,
                  TypeMetrics* metrics) {
    Font font = open_font(ttf, pixels * ss);
    // Both metrics are in pixels of the enlarged picture, ss times the final size, so a caller
    // placing the shrunk text divides them by ss.
    if (metrics) {
        int minx, maxx, miny, maxy, advance;
        TTF_GlyphMetrics(font.get(), 'H', &minx, &maxx, &miny, &maxy, &advance);
        metrics->ascent = TTF_FontAscent(font.get());
        metrics->cap = maxy;
    }
    SDL_Color white{255, 255, 255, 255};
    SDL_ClearError();
    // SDL_ttf refuses text of zero width, so an empty string is drawn as one space and gives a
    // blank plane instead of an error.
    std::unique_ptr<SDL_Surface, SurfaceFreer> line(
        TTF_RenderUTF8_Blended(font.get(), text.empty() ? " " : text.c_str(), white));
    if (!line) {
        throw FormatError(ttf_error(ttf, pixels * ss));
    }
    // RGBA32 fixes the byte order on any machine, which puts alpha, the glyph coverage, at byte 3
    // of each pixel. Rows are stepped by pitch because they may be padded.
    std::unique_ptr<SDL_Surface, SurfaceFreer> rgba(
        SDL_ConvertSurfaceFormat(line.get(), SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba) {
        throw FormatError(ttf + ": " + SDL_GetError());
    }
    Plane out(rgba->w, rgba->h);
    for (int y = 0; y < rgba->h; ++y) {
        auto* row = static_cast<const uint8_t*>(rgba->pixels) + size_t(y) * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x) {
            out.at(x, y) = row[4 * x + 3] / 255.0f;
        }
    }
    return out;
}

// Sizes round up so that no edge pixels are lost. A partial block still divides by the full ss *
// ss, as if zeros followed: 10 covered columns at ss 4 give 3, the last at 0.5.
Plane shrink(const Plane& big, int ss) {
    Plane out((big.w + ss - 1) / ss, (big.h + ss - 1) / ss);
    for (int y = 0; y < big.h; ++y) {
        for (int x = 0; x < big.w; ++x) {
            out.at(x / ss, y / ss) += big.at(x, y);
        }
    }
    for (float& f : out.v) {
        f /= float(ss * ss);
    }
    return out;
}

// Two sweeps carry the distance in from all sides. A fully covered 3 by 3 plane ends as 1 around
// the border and 2 in the middle; after the first sweep alone the middle of its right edge is
// still 4/3.
Plane inside_distance(const Plane& coverage) {
    const float far = 1e9f;
    Plane d(coverage.w, coverage.h);
    for (size_t i = 0; i < d.v.size(); ++i) {
        d.v[i] = coverage.v[i] >= 0.5f ? far : 0;
    }
    auto relax = [&](int x, int y, int dx, int dy, float cost) {
        // Beyond the plane counts as uncovered, so a shape cut off by the picture's edge slopes
        // down there too.
        float n = d.inside(x + dx, y + dy) ? d.at(x + dx, y + dy) : 0;
        d.at(x, y) = std::min(d.at(x, y), n + cost);
    };
    for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.w; ++x) {
            relax(x, y, -1, 0, 1);
            relax(x, y, 0, -1, 1);
            relax(x, y, -1, -1, 4.0f / 3);
            relax(x, y, 1, -1, 4.0f / 3);
        }
    }
    // The scan runs backwards so that the right and lower neighbours it reads are already final.
    for (int y = d.h - 1; y >= 0; --y) {
        for (int x = d.w - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 1);
            relax(x, y, 0, 1, 1);
            relax(x, y, 1, 1, 4.0f / 3);
            relax(x, y, -1, 1, 4.0f / 3);
        }
    }
    return d;
}

namespace {

// A pseudo-random number in 0..1 for a lattice point.
float lattice(int x, int y, int seed) {
    // Unsigned arithmetic wraps by definition, so negative coordinates hash repeatably as well.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return float(h & 0xFFFFFF) / float(0xFFFFFF);
}

} // namespace

float value_noise(float x, float y, int seed) {
    // Floor, not a plain cast: -0.25 belongs to cell -1 at fraction 0.75, where a cast would give
    // cell 0 and a negative fraction.
    int xi = int(std::floor(x)), yi = int(std::floor(y));
    float fx = x - float(xi), fy = y - float(yi);
    // The easing has zero slope at 0 and 1, so neighbouring cells join without a crease; 0.25
    // becomes about 0.16.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    float a = lattice(xi, yi, seed), b = lattice(xi + 1, yi, seed);
    float c = lattice(xi, yi + 1, seed), e = lattice(xi + 1, yi + 1, seed);
    float top = a + (b - a) * fx, bottom = c + (e - c) * fx;
    return 2 * (top + (bottom - top) * fy) - 1;
}

} // namespace quelp
