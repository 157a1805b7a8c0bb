// The PC's 80x25 text mode as the kiosk draws it: the video BIOS sets mode 3, the screens are
// drawn with the platform's text-mode kit, in the look of the sound setup, and block letters
// made of half-block characters are large enough to read from a step away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_mode.h"

// The kiosk's own colours beside the text mode's.
constexpr uint8_t FAINT = 0x18;   // dark grey on blue: what only the organiser looks for
constexpr uint8_t WARNING = 0x1C; // light red on blue
constexpr uint8_t GOOD = 0x1A;    // light green on blue

// Mode 3 through interrupt 10h; the text memory that it shows.
uint8_t* text_mode();

// UTF-8 text as code page 437 shows it: control characters left out, and a character the code
// page lacks as '?'.
std::string text_mode_text(std::string_view utf8);

// Block letters: 5 by 7 dots, each dot a half character cell, so a letter stands 4 rows high
// and 6 columns wide with its gap (a dash 4). Letters other than A to Z and 0 to 9 show as a
// box. Lower case is drawn as upper case.
constexpr int BIG_ROWS = 4;
int big_width(std::string_view s);
// Draws s from column at rows row to row + 3; returns the column after it.
int big_text(uint8_t* text, int row, int column, std::string_view s, uint8_t colour);
// An empty place for a letter: a line under it.
void big_slot(uint8_t* text, int row, int column, uint8_t colour);
