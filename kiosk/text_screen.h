// The PC's 80x25 text mode as the kiosk draws it: the video BIOS sets mode 3, the screens are
// written straight into text memory as character and attribute pairs, in the look of the sound
// setup (a blue desktop, framed windows with shadows, a key bar), and block letters made of
// half-block characters are large enough to read from a step away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;

// Colours: high nibble background, low nibble foreground.
constexpr uint8_t DESKTOP = 0x17; // light grey on blue
constexpr uint8_t BAR = 0x70;     // black on light grey: the title and key bars
constexpr uint8_t BAR_KEY = 0x74; // red on light grey: key names
constexpr uint8_t WINDOW = 0x1F;  // white on blue
constexpr uint8_t HEADING = 0x1E; // yellow on blue
constexpr uint8_t NOTE = 0x13;    // cyan on blue
constexpr uint8_t FAINT = 0x18;   // dark grey on blue: what only the organiser looks for
constexpr uint8_t WARNING = 0x1C; // light red on blue
constexpr uint8_t GOOD = 0x1A;    // light green on blue
constexpr uint8_t SHADOW = 0x08;  // dark grey on black

struct BOX {
    int top, left, bottom, right;
};

// Mode 3 through interrupt 10h; the text memory that it shows.
uint8_t* text_mode();

void put(uint8_t* text, int row, int column, uint8_t glyph, uint8_t colour);
void fill(uint8_t* text, int row, int column, int width, uint8_t glyph, uint8_t colour);
// Returns the column after the text.
int write(uint8_t* text, int row, int column, std::string_view s, uint8_t colour);
void centre(uint8_t* text, int row, std::string_view s, uint8_t colour);
// The desktop with the title bar, a framed window with its shadow.
void desktop(uint8_t* text, std::string_view title);
void window(uint8_t* text, BOX box, std::string_view title);
// UTF-8 text as code page 437 shows it: control characters left out, and a character the code
// page lacks as '?'.
std::string text_mode_text(std::string_view utf8);

// A key bar: pairs of a key's name and what it does.
void key_bar(uint8_t* text,
             std::initializer_list<std::pair<std::string_view, std::string_view>> keys);

// Block letters: 5 by 7 dots, each dot a half character cell, so a letter stands 4 rows high
// and 6 columns wide with its gap (a dash 4). Letters other than A to Z and 0 to 9 show as a
// box. Lower case is drawn as upper case.
constexpr int BIG_ROWS = 4;
int big_width(std::string_view s);
// Draws s from column at rows row to row + 3; returns the column after it.
int big_text(uint8_t* text, int row, int column, std::string_view s, uint8_t colour);
// An empty place for a letter: a line under it.
void big_slot(uint8_t* text, int row, int column, uint8_t colour);
