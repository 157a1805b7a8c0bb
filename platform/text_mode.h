// The PC's 80x25 text mode as a program draws on it: character and attribute pairs written
// straight into text memory, in one look (a blue desktop with a title bar, framed windows with
// shadows, a key bar) for the sound kit's setup and the kiosk's screens alike. One of the
// platform's program-facing headers; pure drawing into the memory handed in, nothing is clipped
// out of it. Every call of the kit is named text_..., so that none reads as POSIX's write or as
// a window's own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;

// Colours: high nibble background, low nibble foreground.
constexpr uint8_t DESKTOP = 0x17;       // light grey on blue
constexpr uint8_t BAR = 0x70;           // black on light grey: the title and key bars
constexpr uint8_t BAR_KEY = 0x74;       // red on light grey: key names
constexpr uint8_t WINDOW_COLOUR = 0x1F; // white on blue
constexpr uint8_t HEADING = 0x1E;       // yellow on blue
constexpr uint8_t NOTE = 0x13;          // cyan on blue
constexpr uint8_t SHADOW = 0x08;        // dark grey on black

// Rows and columns of a frame's corners, inclusive.
struct BOX {
    int top, left, bottom, right;
};

// A frame's glyphs in code page 437.
struct FRAME {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr FRAME DOUBLE_LINE = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr FRAME SINGLE_LINE = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

// Each draws what falls on the screen and leaves the rest out.
void text_put(uint8_t* text, int row, int column, uint8_t glyph, uint8_t colour);
void text_fill(uint8_t* text, int row, int column, int width, uint8_t glyph, uint8_t colour);
// Returns the column after the text.
int text_write(uint8_t* text, int row, int column, std::string_view s, uint8_t colour);
// s cut or padded with spaces to width; returns the column after it.
int text_write(uint8_t* text, int row, int column, std::string_view s, uint8_t colour, int width);
void text_centre(uint8_t* text, int row, std::string_view s, uint8_t colour);
// The box's outline with the title in it, two columns in from the top-left corner.
void text_frame(uint8_t* text, BOX box, const FRAME& f, uint8_t colour, std::string_view title,
                uint8_t title_colour);
// Darkens what lies right of and below the box, keeping its characters.
void text_shadow(uint8_t* text, BOX box);
// The desktop with the title bar across the top row.
void text_desktop(uint8_t* text, std::string_view title);
// A window: the box filled, framed with a double line, the title in yellow, its shadow.
void text_window(uint8_t* text, BOX box, std::string_view title);
// The key bar across the bottom row: each pair a key's name in red and what it does, in order.
void text_key_bar(uint8_t* text,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> keys);
