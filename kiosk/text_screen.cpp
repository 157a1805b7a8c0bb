// The kiosk's text screens: mode 3 set as a DOS program sets it, and the block letters of the
// key screen.
#include "kiosk/text_screen.h"

#include <cctype>
#include <iterator>

#include "platform/dpmi.h"

namespace {

// Code page 437.
constexpr uint8_t FULL_BLOCK = 0xDB, LOWER_HALF = 0xDC, UPPER_HALF = 0xDF;

// One character as seven rows of '#' and '.'. Rows of one glyph must be equally long, as the width
// is measured on the first alone: five for letters and digits, three for '-' and the space.
struct GLYPH {
    char letter;
    const char* rows[7];
};

// The look-alikes of a small font told apart: S round where 5 is square, Z barred, the 8's top
// narrower than its bottom and than B, G's bar from the right where 6's comes from the left,
// V pointed.
constexpr GLYPH GLYPHS[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".####", "#....", "#....", "#..##", "#...#", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".###.", "#...#", "#....", ".###.", "....#", "#...#", ".###."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#..", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "#####", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", ".#.#.", ".#.#.", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {"...", "...", "...", "###", "...", "...", "..."}},
    {' ', {"...", "...", "...", "...", "...", "...", "..."}},
};
// An open box for a character that GLYPHS lacks, '?' itself included, so that it still takes up a
// place on the screen.
constexpr GLYPH UNKNOWN = {'?', {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}};

// Small letters share the capitals' glyphs. The cast matters: toupper is undefined for a negative
// char, which a byte from 0x80 on can be.
const GLYPH& glyph_of(char c) {
    char upper = char(std::toupper(static_cast<unsigned char>(c)));
    for (const GLYPH& g : GLYPHS) {
        if (g.letter == upper) {
            return g;
        }
    }
    return UNKNOWN;
}

int glyph_width(const GLYPH& g) {
    return int(std::string_view(g.rows[0]).size());
}

// A row past the seventh is blank: seven rows do not pair evenly, so the cell that holds row 6
// asks for a row 7 as its lower half. x is not checked and must stay below the glyph's width.
bool dot(const GLYPH& g, int x, int y) {
    return y < 7 && g.rows[y][x] == '#';
}

// Two dots above each other make one cell.
uint8_t cell(bool upper, bool lower) {
    return upper && lower ? FULL_BLOCK : upper ? UPPER_HALF : lower ? LOWER_HALF : ' ';
}

// Code page 437's characters from 0x80 on that Latin-1 also has, as Unicode code points.
constexpr uint16_t CP437_LATIN[] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0,    0,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0,    0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB};

// A character outside ASCII is found by its place in the table: 0xE9 is at index 2, so it becomes
// 0x82. The zeros mark places with no Latin-1 character and must match nothing, not even a code of
// 0.
uint8_t cp437_of(uint32_t code) {
    if (code >= 0x20 && code < 0x7F) {
        return uint8_t(code);
    }
    for (size_t i = 0; i < std::size(CP437_LATIN); i++) {
        if (CP437_LATIN[i] != 0 && CP437_LATIN[i] == code) {
            return uint8_t(0x80 + i);
        }
    }
    return code == 0xDF ? 0xE1 : '?'; // sharp s stands where beta does
}

} // namespace

// Gives one code page 437 byte for each character, so the result's size is its width in cells.
// Control characters are dropped, and what the code page or this table lacks becomes '?'.
std::string text_mode_text(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the length; 0 marks a byte that cannot begin a character,
        // such as a stray continuation byte.
        int length = lead < 0x80       ? 1
                     : lead >> 5 == 6  ? 2
                     : lead >> 4 == 14 ? 3
                     : lead >> 3 == 30 ? 4
                                       : 0;
        // The mask keeps the lead's own bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        // For C3 A9, 3 is kept, then 3 << 6 | 0x29 gives 0xE9.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool whole = length > 0 && i + size_t(length) <= utf8.size();
        for (int k = 1; whole && k < length; k++) {
            unsigned char next = static_cast<unsigned char>(utf8[i + size_t(k)]);
            whole = next >> 6 == 2;
            code = code << 6 | (next & 0x3F);
        }
        // A broken sequence gives up its first byte only, so a good character right after it
        // survives: C3 41 becomes "?A".
        i += whole ? size_t(length) : 1;
        if (!whole) {
            out += '?';
        } else if (code >= 0x20 && code != 0x7F) {
            out += char(cp437_of(code));
        }
    }
    return out;
}

// Function 0 of the video BIOS sets the mode in AL, here 3, and clears the screen, so this comes
// before any drawing.
uint8_t* text_mode() {
    DPMI_REGS regs{};
    regs.eax = 0x0003;
    dpmi_simulate_real_mode_interrupt(0x10, &regs);
    return near_ptr(TEXT_MEMORY);
}

// Each glyph brings one blank column after it, and the last one's is taken off: "A-1" is 6 + 4 + 6
// - 1 = 15 columns. An empty text is 0 wide, not -1.
int big_width(std::string_view s) {
    int width = 0;
    for (char c : s) {
        width += glyph_width(glyph_of(c)) + 1;
    }
    return width > 0 ? width - 1 : 0;
}

// Returns the column where a next glyph would start, gap included, so a caller can go on from
// there. Nothing is clipped here: the caller makes sure that the text fits, with big_width.
int big_text(uint8_t* text, int row, int column, std::string_view s, uint8_t colour) {
    for (char c : s) {
        const GLYPH& g = glyph_of(c);
        for (int x = 0; x < glyph_width(g); x++) {
            // Each text row shows two glyph rows: the left edge of 'A' has '.' above '#' in rows 0
            // and 1, so its first cell is a lower half. Empty cells are put as spaces, which
            // overwrite what stood there.
            for (int r = 0; r < BIG_ROWS; r++) {
                text_put(text, row + r, column + x, cell(dot(g, x, 2 * r), dot(g, x, 2 * r + 1)),
                         colour);
            }
        }
        column += glyph_width(g) + 1;
    }
    return column;
}

// A line along the bottom row of a glyph's place, as wide as a letter or digit. One of those drawn
// later at the same row and column covers it whole; the narrower '-' would leave two columns of
// it.
void big_slot(uint8_t* text, int row, int column, uint8_t colour) {
    text_fill(text, row + BIG_ROWS - 1, column, glyph_width(glyph_of('A')), LOWER_HALF, colour);
}
