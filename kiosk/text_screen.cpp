// The kiosk's text screens: mode 3 set as a DOS program sets it, the key bar, and the block
// letters of the key screen.
#include "kiosk/text_screen.h"

#include <cctype>

#include "platform/dpmi.h"

namespace {

// Code page 437.
constexpr uint8_t FULL_BLOCK = 0xDB, LOWER_HALF = 0xDC, UPPER_HALF = 0xDF;

struct GLYPH {
    char letter;
    const char* rows[7];
};

constexpr GLYPH GLYPHS[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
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
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {"...", "...", "...", "###", "...", "...", "..."}},
    {' ', {"...", "...", "...", "...", "...", "...", "..."}},
};
constexpr GLYPH UNKNOWN = {'?', {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}};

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

bool dot(const GLYPH& g, int x, int y) {
    return y < 7 && g.rows[y][x] == '#';
}

// Two dots above each other make one cell.
uint8_t cell(bool upper, bool lower) {
    return upper && lower ? FULL_BLOCK : upper ? UPPER_HALF : lower ? LOWER_HALF : ' ';
}

} // namespace

uint8_t* text_mode() {
    DPMI_REGS regs{};
    regs.eax = 0x0003;
    dpmi_simulate_real_mode_interrupt(0x10, &regs);
    return near_ptr(TEXT_MEMORY);
}

void key_bar(uint8_t* text,
             std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
    int row = TEXT_ROWS - 1;
    fill(text, row, 0, TEXT_COLUMNS, ' ', BAR);
    int at = 2;
    for (const auto& [key, what] : keys) {
        at = write(text, row, at, key, BAR_KEY);
        at = write(text, row, at + 1, what, BAR) + 3;
    }
}

int big_width(std::string_view s) {
    int width = 0;
    for (char c : s) {
        width += glyph_width(glyph_of(c)) + 1;
    }
    return width > 0 ? width - 1 : 0;
}

int big_text(uint8_t* text, int row, int column, std::string_view s, uint8_t colour) {
    for (char c : s) {
        const GLYPH& g = glyph_of(c);
        for (int x = 0; x < glyph_width(g); x++) {
            for (int r = 0; r < BIG_ROWS; r++) {
                put(text, row + r, column + x, cell(dot(g, x, 2 * r), dot(g, x, 2 * r + 1)),
                    colour);
            }
        }
        column += glyph_width(g) + 1;
    }
    return column;
}

void big_slot(uint8_t* text, int row, int column, uint8_t colour) {
    fill(text, row + BIG_ROWS - 1, column, glyph_width(glyph_of('A')), LOWER_HALF, colour);
}
