// Every complaint names the line, so an organiser fixes the list without guessing.
#include "tools/quelp-assets/compos_source.h"

#include <algorithm>
#include <cstring>

#include "tools/quelp-assets/source_text.h"

namespace quelp {

namespace {

// Whether the line ends in its place, "@ X Y".
bool has_place(const SourceLine& l) {
    // The length test must come first: n is unsigned, so n - 3 would wrap on a shorter line. "DEMO
    // @ 10 20" has four words and "@" at index 1, so it has a place.
    size_t n = l.words.size();
    return n >= 3 && l.words[n - 3] == "@";
}

// Splits "NAME @ X Y" into the name and its place; without "@" the place is left alone.
std::string name_and_place(const SourceLine& l, bool& placed, int& x, int& y) {
    size_t n = l.words.size();
    placed = has_place(l);
    // Catches an incomplete place such as "DEMO @ 10", whose "@" is not third from the end;
    // otherwise it would be taken as part of the name.
    if (!placed && std::find(l.words.begin(), l.words.end(), "@") != l.words.end()) {
        l.fail("a place is written \"@ X Y\" at the end of the line");
    }
    if (placed) {
        // The ranges reach beyond the screen on both sides, so a name may be placed partly or
        // wholly outside it.
        x = l.integer(n - 2, -SCREEN_W, 2 * SCREEN_W, "x");
        y = l.integer(n - 1, -SCREEN_H, 2 * SCREEN_H, "y");
    }
    std::string name = compo_name(l);
    // "@ 10 20" ends here: it counts as a place, and nothing is left once its three words are cut.
    if (name.empty()) {
        l.fail("a place without a name");
    }
    return name;
}

// Turns a name into glyph codes. A charmap error is raised again through the line, so that the
// complaint says where the name stands.
std::vector<uint8_t> encoded(const SourceLine& l, const Charmap& map, const std::string& name) {
    std::vector<uint8_t> codes;
    try {
        codes = map.encode(name);
    } catch (const FormatError& e) {
        l.fail(e.what());
    }
    // One byte of the name field is kept back, so even the longest name is followed by a zero.
    if (codes.size() > NAME_BYTES - 1) {
        l.fail("\"" + name + "\" has " + std::to_string(codes.size()) +
               " glyphs, a name has at most 15");
    }
    return codes;
}

} // namespace

std::string compo_name(const SourceLine& l) {
    if (!has_place(l)) {
        return l.text;
    }
    // The words are cut on a copy, since the caller still needs the line with its place.
    SourceLine name = l;
    name.words.resize(l.words.size() - 3);
    return name.rest(0);
}

std::vector<COMPO> read_compos_source(const std::string& path, const Charmap& map,
                                      const Layout& layout, int glyph_w, int glyph_h,
                                      Problems problems) {
    std::vector<COMPO> compos;
    int next_y = layout.names.y;
    std::vector<SourceLine> lines = read_source(path);
    if (lines.size() > MAX_COMPOS) {
        // Reported on the first line too many, through the same route as other complaints. If that
        // returns, the list is cut so that the first 32 lines are still checked.
        for_each_line({lines[MAX_COMPOS]}, problems,
                      [](const SourceLine& l) { l.fail("more than 32 competitions"); });
        lines.resize(MAX_COMPOS);
    }
    for_each_line(lines, problems, [&](const SourceLine& l) {
        bool placed = false;
        COMPO c{};
        std::string name = name_and_place(l, placed, c.x, c.y);
        auto codes = encoded(l, map, name);
        // c starts zeroed, so the bytes after the codes remain zero.
        std::memcpy(c.name, codes.data(), codes.size());
        if (!placed) {
            int width = int(codes.size()) * glyph_w;
            // With the area at y 20, height 40, glyphs 15 high and pitch 18, names go at 20 and
            // 38; the next would end at 56 + 15 = 71, past 60, and is refused.
            if (next_y + glyph_h > layout.names.y + layout.names.h) {
                l.fail("no room left in the name area for \"" + name + "\"; give it a place");
            }
            if (width > layout.names.w) {
                l.fail("\"" + name + "\" is wider than the name area");
            }
            c.x = layout.names.x;
            c.y = next_y;
            // Moves on only after both checks pass, so a refused name uses no row; names with
            // their own place use none either.
            next_y += layout.name_pitch;
        }
        compos.push_back(c);
    });
    return compos;
}

std::string compos_source_text(const std::vector<COMPO>& compos, const Charmap& map) {
    std::string out;
    int number = 0;
    for (const auto& c : compos) {
        std::string line = map.decode(c.name, NAME_BYTES) + " @ " + std::to_string(c.x) + " " +
                           std::to_string(c.y);
        // Pads to column 32 so the numbers line up, but keeps at least two blanks: an 11-character
        // line grows to 32, a 35-character one to 37.
        line.resize(std::max<size_t>(line.size() + 2, 32), ' ');
        out += line + "# " + std::to_string(++number) + "\n";
    }
    return out;
}

} // namespace quelp
