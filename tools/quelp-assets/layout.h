// The demo scene's layout, read from layout.txt: what stands where and of which material.
// The scene generator draws it; the competition list and the fonts take their places and
// materials from it, so the three always agree.
#pragma once

#include <string>
#include <vector>

#include "tools/quelp-assets/source_text.h"

namespace quelp {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

enum class Texture { brushed, grain, smooth };
enum class Align { left, center, right };

// One step of drawing, in file order; later steps lie over earlier ones.
struct LayoutItem {
    enum Kind { surface, frame, panel, text, rivet } kind = surface;
    int material = 0;
    Rect rect;       // frame: w is the border width; rivet: x, y the centre, w the radius
    float depth = 0; // panel and text: height above (or below, negative) the surroundings
    float bevel = 1; // panel: width of its sloped rim
    Texture texture = Texture::brushed;
    int size = 0; // text: pixel size of the type
    Align align = Align::left;
    std::string words; // text
    int seed = 1;
    std::string origin; // "FILE:LINE" of its line, for the generator's complaints
};

// A text's bounds: as long as fits the scene at the smallest size, and a size whose capitals
// fit its height.
constexpr int MAX_TEXT_CHARS = 100;
constexpr int MIN_TEXT_SIZE = 4;
constexpr int MAX_TEXT_SIZE = 200;

struct Layout {
    std::vector<LayoutItem> items;
    Rect names{160, 48, 152, 184}; // where competitions without a place of their own go
    int name_pitch = 18;
    int name_face = 20, name_rim = 21;   // materials of the name glyphs
    int digit_face = 30, digit_rim = 31; // materials of the rank digits
};

Layout read_layout(const std::string& path, Problems problems = nullptr);

} // namespace quelp
