// Drawing into the text mode's memory: pure writes of character and attribute pairs, so the
// setup screen and the kiosk's screens share one look and one bounds check.
#include "platform/text_mode.h"

namespace {

// Bounds check for the drawing below: a cell off the screen gives null and its write is dropped,
// so shapes partly outside are clipped cell by cell. With 80 columns, row 1, column 2 is byte 2 *
// (80 + 2) = 164.
uint8_t* cell(uint8_t* text, int row, int column) {
    bool on_screen = row >= 0 && row < TEXT_ROWS && column >= 0 && column < TEXT_COLUMNS;
    return on_screen ? text + 2 * (row * TEXT_COLUMNS + column) : nullptr;
}

} // namespace

void text_put(uint8_t* text, int row, int column, uint8_t glyph, uint8_t colour) {
    if (uint8_t* at = cell(text, row, column)) {
        at[0] = glyph;
        at[1] = colour;
    }
}

// A width of zero or less draws nothing.
void text_fill(uint8_t* text, int row, int column, int width, uint8_t glyph, uint8_t colour) {
    for (int i = 0; i < width; i++) {
        text_put(text, row, column + i, glyph, colour);
    }
}

// Writes exactly width cells: a longer string is cut, a shorter one padded with spaces. The result
// is the column after the field, even where cells were clipped, so calls can be chained.
int text_write(uint8_t* text, int row, int column, std::string_view s, uint8_t colour, int width) {
    for (int i = 0; i < width; i++) {
        text_put(text, row, column + i, i < int(s.size()) ? uint8_t(s[size_t(i)]) : ' ', colour);
    }
    return column + width;
}

int text_write(uint8_t* text, int row, int column, std::string_view s, uint8_t colour) {
    return text_write(text, row, column, s, colour, int(s.size()));
}

// An odd remainder goes to the right: with 80 columns, five characters start at column 37.
void text_centre(uint8_t* text, int row, std::string_view s, uint8_t colour) {
    text_write(text, row, (TEXT_COLUMNS - int(s.size())) / 2, s, colour);
}

// All four box edges are inclusive, so width counts only the cells between the corners.
void text_frame(uint8_t* text, BOX box, const FRAME& f, uint8_t colour, std::string_view title,
                uint8_t title_colour) {
    int width = box.right - box.left - 1;
    text_put(text, box.top, box.left, f.top_left, colour);
    text_fill(text, box.top, box.left + 1, width, f.horizontal, colour);
    text_put(text, box.top, box.right, f.top_right, colour);
    for (int row = box.top + 1; row < box.bottom; row++) {
        text_put(text, row, box.left, f.vertical, colour);
        text_put(text, row, box.right, f.vertical, colour);
    }
    text_put(text, box.bottom, box.left, f.bottom_left, colour);
    text_fill(text, box.bottom, box.left + 1, width, f.horizontal, colour);
    text_put(text, box.bottom, box.right, f.bottom_right, colour);
    // Comes last because it overwrites part of the top edge; the title is not cut to the box.
    text_write(text, box.top, box.left + 2, title, title_colour);
}

// Changes only attributes, so the characters beneath stay readable; whatever lies behind must be
// drawn first. A box with right 20 and bottom 8 darkens columns 21 and 22 down to row 9, then row
// 9 up to column 20.
void text_shadow(uint8_t* text, BOX box) {
    auto darken = [&](int row, int column) {
        if (uint8_t* at = cell(text, row, column)) {
            at[1] = SHADOW;
        }
    };
    for (int row = box.top + 1; row <= box.bottom + 1; row++) {
        darken(row, box.right + 1);
        darken(row, box.right + 2);
    }
    for (int column = box.left + 2; column <= box.right; column++) {
        darken(box.bottom + 1, column);
    }
}

// Leaves the last row untouched, which text_key_bar fills.
void text_desktop(uint8_t* text, std::string_view title) {
    for (int row = 1; row < TEXT_ROWS - 1; row++) {
        text_fill(text, row, 0, TEXT_COLUMNS, ' ', DESKTOP);
    }
    text_fill(text, 0, 0, TEXT_COLUMNS, ' ', BAR);
    text_centre(text, 0, title, BAR);
}

void text_window(uint8_t* text, BOX box, std::string_view title) {
    for (int row = box.top + 1; row < box.bottom; row++) {
        text_fill(text, row, box.left + 1, box.right - box.left - 1, ' ', WINDOW_COLOUR);
    }
    text_frame(text, box, DOUBLE_LINE, WINDOW_COLOUR, title, HEADING);
    text_shadow(text, box);
}

void text_key_bar(uint8_t* text,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
    int row = TEXT_ROWS - 1;
    text_fill(text, row, 0, TEXT_COLUMNS, ' ', BAR);
    int at = 2;
    for (const auto& [key, what] : keys) {
        // "F1" at column 2 puts "Help" at 5, and the next key at 12.
        at = text_write(text, row, at, key, BAR_KEY);
        at = text_write(text, row, at + 1, what, BAR) + 3;
    }
}
