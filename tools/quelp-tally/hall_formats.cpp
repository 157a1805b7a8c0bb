// The hall in the results: every terminal's state, backlog and ballots in one table, the
// warnings that must not be missed above everything else, and the close of voting.
#include "tools/common/html.h"
#include "tools/quelp-tally/printable.h"
#include "tools/quelp-tally/result_formats.h"

#include <ctime>

namespace quelp {

namespace {

constexpr size_t NAME_WIDTH = 18;
// "late 1 h 05 min" has 15 characters, which leaves one space before the next column.
constexpr size_t STATE_WIDTH = 16;

// Counts characters, not bytes, by passing over UTF-8 continuation bytes (10xxxxxx), so a name
// with an umlaut still lines up. Text that fills or exceeds the width is not cut but gets one
// space, which keeps it apart from the next column and shifts the rest of the line.
std::string padded(const std::string& s, size_t width) {
    size_t chars = 0;
    for (unsigned char c : s) {
        chars += (c & 0xc0) != 0x80;
    }
    return s + std::string(chars < width ? width - chars : 1, ' ');
}

// Measures bytes, which is enough for the numbers it is given; longer text is returned whole.
std::string right(const std::string& s, size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A last visit of 0 means that the terminal has reported but had no visit, which is told apart
// from a terminal without a status, left blank.
std::string last_visit_text(const TerminalCount& t, int64_t now) {
    if (!t.seen) {
        return "";
    }
    return t.seen->last_visit ? clock_text(t.seen->last_visit, now) : "none yet";
}

// "hall-1 2, hall-2 1": the terminals whose ballots the close left out.
std::string left_out_list(const Results& results) {
    std::string out;
    for (const TerminalCount& t : results.terminals) {
        if (t.left_out) {
            out += (out.empty() ? "" : ", ") + terminal_label(t) + " " + std::to_string(t.left_out);
        }
    }
    return out;
}

// The words for live, late and stopped also serve as row classes in terminals_html and as values
// in the CSV and JSON, so changing one changes the styling and the exports too.
std::string state_word(const TerminalCount& t) {
    if (!t.seen) {
        return "no status";
    }
    return t.seen->state == TERMINAL_STATE::LIVE   ? "live"
           : t.seen->state == TERMINAL_STATE::LATE ? "late"
                                                   : "stopped";
}

// Gives JSON's null for an unknown value, so that it cannot be mistaken for a real 0.
std::string optional_number(bool known, int64_t n) {
    return known ? std::to_string(n) : "null";
}

} // namespace

// The state for people to read; the CSV and JSON give the bare word and the seconds apart. Units
// round down: 3599 s is "late 59 min", and 3900 s is 1 h with 65 % 60 = 5, "late 1 h 05 min".
std::string state_text(const TerminalCount& t) {
    if (!t.seen || t.seen->state != TERMINAL_STATE::LATE) {
        return state_word(t);
    }
    int64_t s = t.seen->late_seconds;
    if (s < 60) {
        return "late " + std::to_string(s) + " s";
    }
    if (s < 3600) {
        return "late " + std::to_string(s / 60) + " min";
    }
    return "late " + std::to_string(s / 3600) + " h " + two_digits(s / 60 % 60) + " min";
}

// One line per warning, in the order of the terminals; the text and the HTML results both build on
// it, so they show the same warnings.
std::vector<std::string> warning_lines(const std::vector<TerminalCount>& terminals) {
    std::vector<std::string> lines;
    for (const TerminalCount& t : terminals) {
        for (const std::string& w : t.warnings) {
            lines.push_back(terminal_label(t) + ": " + w);
        }
    }
    return lines;
}

// Without warnings this is empty, not a blank line, so the caller can put it in front of the
// results unconditionally.
std::string warnings_text(const Results& results) {
    std::string out;
    for (const std::string& line : warning_lines(results.terminals)) {
        out += "!! WARNING " + line + "\n";
    }
    return out.empty() ? out : out + "\n";
}

std::string closing_line(const Results& results) {
    if (!results.closing) {
        return "";
    }
    const Closing& c = *results.closing;
    bool closed = results.now >= c.closes;
    std::string out = std::string(closed ? "Voting closed at " : "Voting closes at ") +
                      clock_text(c.closes, results.now) + "; ballots recorded after " +
                      clock_text(c.counts_until(), results.now) + " do not count.";
    if (results.left_out) {
        out += " " + plural(results.left_out, "ballot", "ballots") +
               " left out: " + left_out_list(results) + ".";
    }
    return out;
}

// The widths follow the heading: 7 for BALLOTS, 9 for two spaces and WAITING, 12 for LAST VISIT
// and the two spaces after it. A last visit on another day has 16 characters and pushes SHOWS to
// the right. A terminal without a status ends after its ballots.
std::string terminals_text(const Results& results) {
    std::string out = "\nTerminals:\n  " + padded("TERMINAL", NAME_WIDTH) +
                      padded("STATE", STATE_WIDTH) + "BALLOTS  WAITING  LAST VISIT  SHOWS\n";
    for (const TerminalCount& t : results.terminals) {
        std::string line = "  " + padded(terminal_label(t), NAME_WIDTH) +
                           padded(t.recorded ? state_text(t) : "", STATE_WIDTH) +
                           right(std::to_string(t.ballots), 7);
        if (t.seen) {
            line += right(std::to_string(t.seen->waiting), 9) + "  " +
                    padded(last_visit_text(t, results.now), 12) + t.seen->shows;
        }
        out += line + "\n";
    }
    return out;
}

// Unknown values are empty fields, not zeros. Times are the raw numbers in seconds, and several
// warnings share one field, joined by " / ".
std::string terminals_csv(const Results& results) {
    std::string out = "TERMINAL;STATE;LATE_SECONDS;BALLOTS;LEFT_OUT;WAITING;LAST_VISIT;SHOWS;"
                      "VERSION;WARNINGS\n";
    for (const TerminalCount& t : results.terminals) {
        std::string warnings;
        for (const std::string& w : t.warnings) {
            warnings += (warnings.empty() ? "" : " / ") + w;
        }
        const TerminalSeen none;
        const TerminalSeen& seen = t.seen ? *t.seen : none;
        bool late = t.seen && seen.state == TERMINAL_STATE::LATE;
        out += (t.recorded ? csv_field(t.name) : "") + ";" + (t.recorded ? state_word(t) : "") +
               ";" + (late ? std::to_string(seen.late_seconds) : "") + ";" +
               std::to_string(t.ballots) + ";" + std::to_string(t.left_out) + ";" +
               (t.seen ? std::to_string(seen.waiting) : "") + ";" +
               (t.seen && seen.last_visit ? std::to_string(seen.last_visit) : "") + ";" +
               csv_field(seen.shows) + ";" + csv_field(seen.version) + ";" + csv_field(warnings) +
               "\n";
    }
    return out;
}

// Carries the same values as the CSV, but with null for the unknown ones and the warnings as an
// array.
std::string terminals_json(const Results& results) {
    std::string out = "[";
    for (size_t i = 0; i < results.terminals.size(); ++i) {
        const TerminalCount& t = results.terminals[i];
        const TerminalSeen none;
        const TerminalSeen& seen = t.seen ? *t.seen : none;
        bool late = t.seen && seen.state == TERMINAL_STATE::LATE;
        std::string warnings;
        for (const std::string& w : t.warnings) {
            warnings += (warnings.empty() ? "" : ", ") + json_string(w);
        }
        // A row that is not recorded has null for its name and state, yet its ballots are still
        // given.
        out += std::string(i ? ", " : "") +
               "{\"name\": " + (t.recorded ? json_string(t.name) : "null") +
               ", \"ballots\": " + std::to_string(t.ballots) +
               ", \"left_out\": " + std::to_string(t.left_out) +
               ", \"state\": " + (t.recorded ? json_string(state_word(t)) : "null") +
               ", \"late_seconds\": " + optional_number(late, seen.late_seconds) +
               ", \"waiting\": " + optional_number(bool(t.seen), seen.waiting) +
               ", \"last_visit\": " + optional_number(t.seen && seen.last_visit, seen.last_visit) +
               ", \"shows\": " + (t.seen ? json_string(seen.shows) : "null") +
               ", \"version\": " + (t.seen ? json_string(seen.version) : "null") +
               ", \"warnings\": [" + warnings + "]}";
    }
    return out + "]";
}

// Returns nothing without warnings, so the page has no empty box.
std::string warnings_html(const Results& results) {
    auto lines = warning_lines(results.terminals);
    if (lines.empty()) {
        return "";
    }
    std::string out = "<div class=\"warnings\">\n";
    for (const std::string& line : lines) {
        out += "<p class=\"warning\">" + html_escaped(line) + "</p>\n";
    }
    return out + "</div>\n";
}

std::string terminals_html(const Results& results) {
    std::string out = "<table class=\"terminals\">\n<tr><th>Terminal</th><th>State</th>"
                      "<th>Ballots</th><th>Waiting</th><th>Last visit</th><th>Shows</th></tr>\n";
    for (const TerminalCount& t : results.terminals) {
        // The row's class, matched by the rules in the page's style. Testing t.seen first keeps
        // state_word's "no status" out of it, whose space would make two classes.
        std::string kind = !t.recorded ? "unrecorded" : t.seen ? state_word(t) : "unseen";
        out += "<tr class=\"" + kind + (t.warnings.empty() ? "" : " warned") + "\"><td>" +
               html_escaped(terminal_label(t)) + "</td><td>" +
               html_escaped(t.recorded ? state_text(t) : "") + "</td><td>" +
               std::to_string(t.ballots) + "</td><td>" +
               (t.seen ? std::to_string(t.seen->waiting) : "") + "</td><td>" +
               html_escaped(last_visit_text(t, results.now)) + "</td><td>" +
               html_escaped(t.seen ? t.seen->shows : "") + "</td></tr>\n";
    }
    return out + "</table>\n";
}

} // namespace quelp
