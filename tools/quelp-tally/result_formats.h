// The results as each output shows them: the archives' results.txt, CSV and JSON for other
// programs, the page for the big screen; and the hall in each, its warnings above everything.
#pragma once

#include "tools/quelp-tally/results.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quelp {

std::string format_text(const Results& results);
std::string format_csv(const Results& results);
std::string format_json(const Results& results);
std::string format_html(const Results& results);

// An entry number as every output writes it, the way the party's slides and the archives'
// results.txt announce it: "#" and at least two digits ("#07", "#45", "#123").
std::string entry_number_text(int entry);
// "N ballots counted.", the closing line of the text and HTML results.
std::string ballots_counted(uint64_t n);
// "N of M keys voted." or "N keys voted.", for results that are keyed.
std::string keys_voted_line(const Results& results);
// A field of the CSV results, quoted when it holds a ';', a quote or a line break; a JSON
// string with its quotes.
std::string csv_field(const std::string& s);
std::string json_string(const std::string& s);

// The hall in every output: warnings no organiser can miss, the close, the terminals table.
std::string warnings_text(const Results& results);
std::string closing_line(const Results& results); // empty while voting has no close
std::string terminals_text(const Results& results);
std::string terminals_csv(const Results& results);
std::string terminals_json(const Results& results);
std::string warnings_html(const Results& results);
std::string terminals_html(const Results& results);
// "live", "late 45 s", "late 3 min", "late 2 h 05 min", "stopped", or "no status".
std::string state_text(const TerminalCount& terminal);
// "hall-3: WARNING" for every warning of every terminal, in the terminals' order.
std::vector<std::string> warning_lines(const std::vector<TerminalCount>& terminals);

} // namespace quelp
