// Parsing and printing the material table.
#include "tools/quelp-assets/material_table.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "tools/quelp-assets/source_text.h"

namespace quelp {

namespace {

// The shortest text that reads back as the same float: 1.4, not 1.39999998.
std::string shortest(float v) {
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the buffer's start up to
    // the returned end.
    auto [end, error] = std::to_chars(text, text + sizeof text, v);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}

} // namespace

// A row of zeros reads without complaint yet counts as undefined here, so printing leaves it out;
// reading that table back gives the same zeros.
bool defined(const MATERIAL& m) {
    return m.color[0] || m.color[1] || m.color[2] || m.ambient != 0 || m.diffuse != 0 ||
           m.specular != 0 || m.spec_pow != 0;
}

MaterialList read_material_table(const std::string& path, Problems problems) {
    MaterialList list{};
    // For each index, the line that defined it, with 0 for none yet. Kept apart from defined(), so
    // an all-zero row still counts and a second row for its index is reported.
    std::array<int, MATERIALS> defined_at{};
    for_each_line(read_source(path), problems, [&](const SourceLine& l) {
        if (l.words.size() != 8) {
            l.fail("expected INDEX RED GREEN BLUE AMBIENT DIFFUSE SPECULAR EXPONENT, found " +
                   std::to_string(l.words.size()) + " words");
        }
        int i = l.integer(0, 0, 255, "index");
        if (defined_at[i]) {
            l.fail("material " + std::to_string(i) + " is already defined on line " +
                   std::to_string(defined_at[i]));
        }
        defined_at[i] = l.number;
        MATERIAL& m = list[i];
        const char* channel[] = {"red", "green", "blue"};
        for (int c = 0; c < 3; ++c) {
            // Word 0 is the index, so channel c stands in word 1 + c: green, c = 1, is word 2.
            m.color[c] = uint8_t(l.integer(1 + c, 0, 255, channel[c]));
        }
        m.ambient = l.real(4, 0, 100, "ambient");
        m.diffuse = l.real(5, 0, 100, "diffuse");
        m.specular = l.real(6, 0, 100, "specular");
        m.spec_pow = l.integer(7, 0, 10000, "exponent");
    });
    return list;
}

std::string material_table_text(const MaterialList& list) {
    std::string out = "# index  red green blue  ambient diffuse specular exponent\n";
    for (int i = 0; i < 256; ++i) {
        const MATERIAL& m = list[i];
        if (!defined(m)) {
            continue;
        }
        char line[64];
        // The fixed widths make 18 characters, as the index and the channels need three digits at
        // most. The floats have no such fixed length and are appended as strings instead.
        std::snprintf(line, sizeof line, "%3d  %3d %3d %3d  ", i, m.color[0], m.color[1],
                      m.color[2]);
        out += line + shortest(m.ambient) + " " + shortest(m.diffuse) + " " + shortest(m.specular) +
               " " + std::to_string(m.spec_pow) + "\n";
    }
    return out;
}

} // namespace quelp
