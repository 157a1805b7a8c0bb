// Grey-level pictures for the generators: type rendered through SDL2_ttf into coverage,
// distances inside a shape (for bevels) and smooth noise (for surfaces).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelp {

struct Plane {
    int w = 0, h = 0;
    std::vector<float> v;
    Plane() = default;
    Plane(int width, int height, float fill = 0) : w(width), h(height), v(size_t(w) * h, fill) {}
    float& at(int x, int y) { return v[size_t(y) * w + x]; }
    float at(int x, int y) const { return v[size_t(y) * w + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

// The TrueType font of every generated text.
constexpr const char* DEFAULT_TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Where a text's ink sits on its rendered line.
struct TypeMetrics {
    int ascent = 0; // baseline row from the top of the rendered line
    int cap = 0;    // height of a capital above the baseline
};

// A line of text at `pixels` em size, rendered `ss` times larger: coverage 0..1 per pixel of
// the large picture. Throws FormatError naming the font file when it cannot be opened.
Plane render_text(const std::string& ttf, int pixels, const std::string& text, int ss,
                  TypeMetrics* metrics = nullptr);

// The width in pixels of a line of text at `pixels` em size, measured without drawing it.
int text_width(const std::string& ttf, int pixels, const std::string& text);

// Mean of each ss by ss block.
Plane shrink(const Plane& big, int ss);

// Distance in pixels from each covered pixel (coverage >= 0.5) to the nearest uncovered one;
// 0 outside. Chamfer 3-4, close enough to Euclidean for bevels.
Plane inside_distance(const Plane& coverage);

// Smooth value noise in -1..1, repeatable for a seed; one feature per unit of x and y.
float value_noise(float x, float y, int seed);

} // namespace quelp
