// What the organiser's terminal shows of the ballot folder: names from other machines made safe
// to show, and times as the organiser's clock says them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelp {

// A line as the organiser's terminal may show it: a control character (C0, DEL, C1) or a
// byte of no UTF-8 character as \xHH, a backslash as \\; so that no name in a report splits
// its line or reaches the terminal as a control sequence.
std::string escaped(const std::string& line);
// The length of the UTF-8 character at `at`, 0 for a byte that starts none: no overlong
// forms, no surrogates, nothing above U+10FFFF.
size_t utf8_length(const std::string& s, size_t at);
// A time as the organiser's clock says it: "02:14" today, "2026-12-24 23:50" another day
// (local time, `now` telling which day is today).
std::string clock_text(int64_t time, int64_t now);
// A number of the clock, at least two digits: "05".
std::string two_digits(int64_t n);

} // namespace quelp
