// check's look at the scene as the terminal composes it: where the names stand, which glyphs
// they use, the materials every visible pixel needs, and the rank fields the scene keeps clear.
#include <algorithm>
#include <map>

#include "tools/quelp-assets/check.h"
#include "tools/quelp-assets/material_table.h"

namespace quelp {

namespace {

// Pixels x1..x2, y1..y2 inclusive; 64 bits, since a name may stand anywhere an int reaches.
struct Box {
    // Both corners belong to the box, so its width is x2 - x1 + 1, and a box one pixel wide has x1
    // equal to x2.
    int64_t x1, y1, x2, y2;
    // Two boxes meet when they share at least one pixel. Columns 0-9 and 9-20 meet at column 9,
    // while 0-9 and 10-20 merely touch and do not.
    bool meets(const Box& o) const { return x1 <= o.x2 && o.x1 <= x2 && y1 <= o.y2 && o.y1 <= y2; }
    std::string text() const {
        return "(" + std::to_string(x1) + "," + std::to_string(y1) + ")-(" + std::to_string(x2) +
               "," + std::to_string(y2) + ")";
    }
};

const Box SCENE{0, 0, SCREEN_W - 1, SCREEN_H - 1};

// The sums are widened to 64 bits before adding, since a name placed near the largest int would
// overflow on its right or bottom side. Five glyphs of 10 pixels at X 100 cover columns 100 to
// 149.
Box name_box(const COMPO& c, const BumpFont& font) {
    int64_t w = int64_t(name_length(c)) * font.glyph_width();
    return Box{c.x, c.y, int64_t(c.x) + w - 1, int64_t(c.y) + font.height - 1};
}

// RANK_ROWS holds the first and the last row of a field, both inclusive, so only the width needs
// the - 1.
Box rank_box(int r) {
    return Box{RANK_X, RANK_ROWS[r][0], RANK_X + RANK_W - 1, RANK_ROWS[r][1]};
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The test for the first word comes before the test for the last, so a single word gets no
        // separator in front.
        out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    }
    return out;
}

// Called by check_place once at least one side is known to be passed, so the list is not empty. A
// box with x1 = -3 that also runs below the scene gives "left and bottom edges".
std::string edges_passed(const Box& b) {
    std::vector<std::string> edges;
    if (b.x1 < 0) {
        edges.push_back("left");
    }
    if (b.x2 >= SCREEN_W) {
        edges.push_back("right");
    }
    if (b.y1 < 0) {
        edges.push_back("top");
    }
    if (b.y2 >= SCREEN_H) {
        edges.push_back("bottom");
    }
    return listed(edges) + (edges.size() == 1 ? " edge" : " edges");
}

// Reports a name's position in two independent steps: first against the scene, where being wholly
// outside is a problem and being cut is a warning, then against the rank fields.
void check_place(const DataSet& d, int i, const Box& b, Findings& f) {
    int64_t w = b.x2 - b.x1 + 1, h = b.y2 - b.y1 + 1;
    // The size is tested first because SCREEN_W - w or SCREEN_H - h would be negative for a name
    // larger than the scene. Otherwise they are the last positions that fit: at X = SCREEN_W - w
    // the name ends in column SCREEN_W - 1.
    std::string fix = w > SCREEN_W || h > SCREEN_H
                          ? "; it is larger than the scene, shorten it"
                          : "; give it a place within X 0 to " + std::to_string(SCREEN_W - w) +
                                ", Y 0 to " + std::to_string(SCREEN_H - h) + " (\"NAME @ X Y\")";
    if (!b.meets(SCENE)) {
        // A competition that can never be voted for: the party's list is wrong.
        f.problem(compo_label(d, i) + ": the name " + b.text() +
                  " lies wholly off the scene, so it is neither seen nor clicked" + fix);
    } else if (b.x1 < 0 || b.y1 < 0 || b.x2 >= SCREEN_W || b.y2 >= SCREEN_H) {
        f.warning(compo_label(d, i) + ": the name " + b.text() + " reaches past the scene's " +
                  edges_passed(b) + ", where it is cut off" + fix);
    }
    // A name can cover several fields, so they are gathered into one warning, such as "1st and 2nd
    // rank fields".
    std::vector<std::string> fields;
    for (int r = 0; r < RANKS; ++r) {
        if (b.meets(rank_box(r))) {
            fields.push_back(RANK_NAMES[r]);
        }
    }
    if (!fields.empty()) {
        f.warning(compo_label(d, i) + ": the name " + b.text() + " lies over the " +
                  listed(fields) + (fields.size() == 1 ? " rank field" : " rank fields") +
                  ", where the numbers are drawn; give it a place clear of columns " +
                  std::to_string(RANK_X) + " to " + std::to_string(RANK_X + RANK_W - 1) +
                  ", rows " + std::to_string(RANK_ROWS[0][0]) + " to " +
                  std::to_string(RANK_ROWS[RANKS - 1][1]));
    }
}

// Glyphs stand side by side in one strip, so with glyphs 10 pixels wide code 3 has columns 30 to
// 39 of each row. The code must be below FONT_GLYPHS, or the index leaves the glyph's row;
// missing_glyphs tests that first.
bool glyph_empty(const BumpFont& font, int code) {
    int gw = font.glyph_width();
    for (int y = 0; y < font.height; ++y) {
        for (int x = 0; x < gw; ++x) {
            if (font.color[size_t(y) * font.width + size_t(code * gw + x)]) {
                return false;
            }
        }
    }
    return true;
}

// Codes that draw nothing where the name has a character: beyond the font, beyond the
// character map, or a glyph the font leaves empty.
std::string missing_glyphs(const DataSet& d, const COMPO& c) {
    std::string out;
    for (int k = 0; k < name_length(c); ++k) {
        int code = c.name[k];
        const char* why = nullptr;
        // The order of these tests matters: glyph_empty may only run for a code inside the font,
        // and chars may only be indexed for a code inside the map.
        if (code >= FONT_GLYPHS) {
            why = " (the font has 1 to 39)";
        } else if (d.charmap && size_t(code) > d.charmap->chars.size()) {
            why = " (not in the character map)";
        } else if ((!d.charmap || d.charmap->chars[size_t(code) - 1] != ' ') &&
                   glyph_empty(*d.font, code)) {
            why = " (empty in the font)";
        }
        if (why) {
            out +=
                (out.empty() ? "" : ", ") + std::string("glyph code ") + std::to_string(code) + why;
        }
    }
    return out;
}

void check_glyphs(const DataSet& d, int i, Findings& f) {
    const COMPO& c = (*d.compos)[size_t(i)];
    int n = name_length(c);
    if (n == 0) {
        f.problem(compo_label(d, i) + ": the name is empty, so there is nothing to click; give "
                                      "it one in compos.txt");
    }
    // name_length stops at NAME_BYTES when it meets no zero byte, so reaching that length means
    // the end mark is missing.
    if (n == NAME_BYTES) {
        f.problem(compo_label(d, i) + ": the name has 16 glyphs and no end, a name has at most " +
                  "15; shorten it in compos.txt");
    }
    std::string missing = missing_glyphs(d, c);
    if (!missing.empty()) {
        f.problem(compo_label(d, i) + ": the font lacks the characters of " + missing +
                  ", drawn blank; write the name with the characters of charmap.txt" +
                  (d.charmap ? ": " + glyphs_listed(*d.charmap) : ""));
    }
}

// For each material index a plane uses that the table lacks: how many pixels, and the first.
struct Use {
    // first is an index into the plane, row by row, which undefined_text turns back into X and Y.
    size_t count = 0, first = 0;
};
// The plane is scanned once, and the map hands the materials back in ascending order. With
// zero_is_none, index 0 stands for a pixel that is not drawn, as in the two fonts; the scene
// passes false, so there 0 needs a definition like any other index.
std::map<int, Use> undefined_uses(const std::vector<uint8_t>& plane, const MaterialList& list,
                                  bool zero_is_none) {
    std::map<int, Use> uses;
    for (size_t i = 0; i < plane.size(); ++i) {
        int m = plane[i];
        if ((m == 0 && zero_is_none) || defined(list[size_t(m)])) {
            continue;
        }
        Use& u = uses[m];
        // A new map entry starts with a count of 0, so first is taken from the topmost, leftmost
        // pixel using the material.
        if (u.count++ == 0) {
            u.first = i;
        }
    }
    return uses;
}

// Width must be that of the plane the index came from. With a width of 400, index 1234 is X 1234 %
// 400 = 34, Y 1234 / 400 = 3.
std::string undefined_text(int m, const Use& u, int width, const std::string& where) {
    return std::to_string(u.count) + (u.count == 1 ? " pixel" : " pixels") + " of material " +
           std::to_string(m) + (u.count == 1 ? ", at (" : ", the first at (") +
           std::to_string(u.first % size_t(width)) + "," + std::to_string(u.first / size_t(width)) +
           ")" + where + ", and " + MATERIAL_FILE + " has no material " + std::to_string(m) +
           " (all zero: drawn black); define " + "material " + std::to_string(m) +
           " in materials.txt";
}

std::string glyph_text(const DataSet& d, size_t first) {
    // Dropping the row leaves the column, and dividing by the glyph width gives the code: column
    // 34 with glyphs 10 wide is code 3, whose character is chars[2].
    int code = int(first % size_t(d.font->width)) / d.font->glyph_width();
    std::string text = " in the glyph of code " + std::to_string(code);
    if (d.charmap && code >= 1 && size_t(code) <= d.charmap->chars.size()) {
        text += " ('" + std::string(1, d.charmap->chars[size_t(code) - 1]) + "')";
    }
    return text;
}

} // namespace

void check_names(const DataSet& d, Findings& f) {
    // A name's box needs the glyph size as well as its place, so nothing can be judged without
    // both files. load has already reported one that could not be read.
    if (!d.compos || !d.font) {
        return;
    }
    std::vector<Box> boxes;
    for (int i = 0; i < int(d.compos->size()); ++i) {
        check_glyphs(d, i, f);
        Box b = name_box((*d.compos)[size_t(i)], *d.font);
        check_place(d, i, b, f);
        // Comparing only with earlier names reports an overlapping pair once, under the later
        // competition. A name wholly off the scene is left out, having been reported by
        // check_place.
        for (int j = 0; j < i; ++j) {
            if (b.meets(boxes[size_t(j)]) && b.meets(SCENE)) {
                f.warning(compo_label(d, i) + ": the name " + b.text() + " lies over the name " +
                          boxes[size_t(j)].text() + " of competition " + std::to_string(j + 1) +
                          "; give one of them another place");
            }
        }
        // Added for each competition, whatever was found, so that an index into boxes stays the
        // competition's index.
        boxes.push_back(b);
    }
}

void check_materials_used(const DataSet& d, Findings& f) {
    if (!d.materials) {
        return;
    }
    const MaterialList& list = *d.materials;
    if (d.scene) {
        for (const auto& [m, u] : undefined_uses(d.scene->material, list, false)) {
            f.problem(d.path(SCENE_FILE) + ": " + undefined_text(m, u, SCREEN_W, "") +
                      ", or give those pixels a material it defines");
        }
    }
    if (d.font) {
        for (const auto& [m, u] : undefined_uses(d.font->color, list, true)) {
            f.problem(d.path(BUMP_FONT_FILE) + ": " +
                      undefined_text(m, u, d.font->width, glyph_text(d, u.first)) +
                      ", or name defined ones in layout.txt's namefont");
        }
    }
    if (d.digits) {
        for (const auto& [m, u] : undefined_uses(d.digits->strip, list, true)) {
            f.problem(d.path(DIGIT_FONT_FILE) + ": " +
                      undefined_text(m, u, d.digits->width,
                                     " in digit " +
                                         std::to_string(int(u.first % size_t(d.digits->width)) /
                                                        d.digits->glyph_width())) +
                      ", or name defined ones in layout.txt's digitfont");
        }
    }
}

void check_rank_fields(const DataSet& d, Findings& f) {
    // This needs only the digit font, so it comes before the return for a missing scene. At three
    // digits in a field 60 wide, glyphs 20 wide just fit, while 21 would need 63.
    if (d.digits && (DIGITS * d.digits->glyph_width() > RANK_W || d.digits->height > RANK_H)) {
        f.warning(d.path(DIGIT_FONT_FILE) + ": three digits of " +
                  std::to_string(d.digits->glyph_width()) + " by " +
                  std::to_string(d.digits->height) + " pixels do not fit the 60 by 21 rank " +
                  "field, and the terminal cuts them at its edges; make them smaller");
    }
    if (!d.scene) {
        return;
    }
    for (int r = 0; r < RANKS; ++r) {
        // The limits start at opposite ends, so the first height read replaces both. Any
        // difference, even of 1, is reported; a field that is flat at whatever height is not.
        int low = 255, high = 0;
        for (int y = RANK_ROWS[r][0]; y < RANK_ROWS[r][0] + RANK_H; ++y) {
            for (int x = RANK_X; x < RANK_X + RANK_W; ++x) {
                int h = d.scene->height[size_t(y) * SCREEN_W + x];
                low = std::min(low, h);
                high = std::max(high, h);
            }
        }
        if (low != high) {
            f.warning(d.path(SCENE_FILE) + ": the heights under the " + RANK_NAMES[r] +
                      " rank field " + rank_box(r).text() + " run from " + std::to_string(low) +
                      " to " + std::to_string(high) +
                      ", and the light's play on that relief blurs the digits; keep the fields " +
                      "flat");
        }
    }
}

} // namespace quelp
