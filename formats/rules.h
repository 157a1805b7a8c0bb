// What makes the data files' values valid, said once for the terminal's loaders, the kiosk and
// the tools: pure checks on what was read, no I/O. Where the terminal reads leniently and the
// tools write strictly, the rule says so.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/formats.h"

// quelp.bft: the largest file that can hold a font the scene can show, glyphs no wider and no
// taller than the scene.
constexpr size_t MAX_BUMP_FONT_BYTES =
    sizeof(STRIP_HEADER) + 2 * size_t(FONT_GLYPHS) * SCREEN_W * SCREEN_H;
// What is wrong with a bump font's strip of width by height pixels in a file of file_size
// bytes (header included): e.g. "width 41 is not a positive multiple of 40"; empty when nothing.
// The terminal refuses such a font, and the tools' reader and check alike.
std::string bump_font_problem(int32_t width, int32_t height, size_t file_size);

// quelp.mat: every number that the lighting turns into integers is one; the terminal refuses a
// table with a material that holds none, and the tools' check says so.
inline bool material_finite(const MATERIAL& m) {
    return std::isfinite(m.ambient) && std::isfinite(m.diffuse) && std::isfinite(m.specular);
}

// quelp.cmp's count, two rules on purpose. The terminal is lenient: it reads a count above
// MAX_COMPOS as MAX_COMPOS and a negative one as none, so that no list reaches past its table.
constexpr int32_t compos_to_read(int32_t count) {
    return std::clamp<int32_t>(count, 0, MAX_COMPOS);
}
// The tools are strict: they write, and read to print or check, only a count that the terminal
// reads as it stands, so that a list they made means the same everywhere.
constexpr bool compo_count_valid(int64_t count) {
    return count >= 0 && count <= MAX_COMPOS;
}

// The newest record wins: a copy of a key's ballot replaces another only when its visit's last
// save (VISIT_RECORD::time) is later. Equal times replace nothing, so that no terminal's copy
// replaces a newer one and copies never trade places.
constexpr bool replaces_copy(int64_t candidate_time, int64_t kept_time) {
    return candidate_time > kept_time;
}
