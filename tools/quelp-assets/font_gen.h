// The two generated fonts: the bump font of the competition names (40 glyphs, colour and
// relief) and the digit strip of the rank fields (colour only).
#pragma once

#include <string>

#include "tools/common/files.h"

namespace quelp {

constexpr int NAME_GLYPH_W = 10; // 15 glyphs make 150 pixels: a name fits half the scene
constexpr int NAME_GLYPH_H = 15;
constexpr int DIGIT_W = 16; // three side by side fill 48 of the field's 60 columns
constexpr int DIGIT_H = 17; // of its 21 rows

// The glyph of charmap position g - 1 goes to code g; code 0 and blanks stay empty.
BumpFont generate_bump_font(const Charmap& map, const std::string& ttf, int face, int rim);
DigitFont generate_digit_font(const std::string& ttf, int face, int rim);

// The map of assets/charmap.txt, checked: no repeats, no lower case (encoding folds onto
// upper case), no code beyond 39.
Charmap checked_charmap(const std::string& path);

} // namespace quelp
