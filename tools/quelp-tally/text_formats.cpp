// The results as plain text: results.txt in the layout that the scene's archives import,
// and CSV and JSON for other programs.
#include "tools/quelp-tally/result_formats.h"

#include <algorithm>
#include <cstdio>

namespace quelp {

namespace {

// Widths in characters. Entry titles start at column 24 and continue at 26, which leaves 55
// characters for the first line of a title and 53 for each further one.
constexpr size_t LINE_WIDTH = 79;
constexpr size_t TEXT_COLUMN = 24; // where "Title - Author" starts
constexpr size_t WRAP_INDENT = TEXT_COLUMN + 2;
constexpr size_t FIGURE_COLUMN = 40; // where the figures' counts end

// Characters, not bytes: terminal names are UTF-8.
size_t text_width(const std::string& s) {
    size_t width = 0;
    for (unsigned char c : s) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte
        // letter adds 1.
        width += (c & 0xc0) != 0x80;
    }
    return width;
}

std::string pad_left(const std::string& s, size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string centred(const std::string& s) {
    return s.size() < LINE_WIDTH ? std::string((LINE_WIDTH - s.size()) / 2, ' ') + s : s;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = text.find(' ', at);
        // For the last word `end` is npos; substr then stops at the end of the text, and the next
        // search from npos finds nothing and ends the loop. Runs of spaces yield no empty words.
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The bytes of the first n characters of s.
size_t characters_bytes(const std::string& s, size_t n) {
    size_t at = 0;
    for (size_t seen = 0; at < s.size(); ++at) {
        // Stops at the first byte of character n + 1, so the continuation bytes of character n
        // stay with it. In "aéb", 4 bytes long, n = 2 gives 3; a string of n characters or fewer
        // gives its full size.
        if ((static_cast<unsigned char>(s[at]) & 0xc0) != 0x80 && seen++ == n) {
            break;
        }
    }
    return at;
}

// Word-wraps `text` into lines of at most `first` and then `rest` characters; a word too long
// for any line is cut, between two characters.
std::vector<std::string> wrap(const std::string& text, size_t first, size_t rest) {
    // Starts with one empty line, so the result is never empty and placing_line may take lines[0]
    // even for an empty label.
    std::vector<std::string> lines(1);
    for (std::string word : words_of(text)) {
        // Tries the same word again on each new line until it is placed. With 4 characters a line,
        // "ab cdefgh" becomes "ab", "cdef" and "gh": the long word first moves to a line of its
        // own and is cut only there. `rest` must be at least 1, or nothing would be cut off and
        // the loop would not end.
        for (;;) {
            size_t room = lines.size() == 1 ? first : rest;
            std::string& line = lines.back();
            size_t need = line.empty() ? text_width(word) : text_width(line) + 1 + text_width(word);
            if (need <= room) {
                line += (line.empty() ? "" : " ") + word;
                break;
            }
            if (line.empty()) {
                size_t cut = characters_bytes(word, room);
                line = word.substr(0, cut);
                word.erase(0, cut);
            }
            // This may move the lines, so `line` must not be used below; the next round takes it
            // anew.
            lines.emplace_back();
            if (word.empty()) {
                break;
            }
        }
    }
    if (lines.size() > 1 && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// `width`: the widest entry number of the competition, which keeps its points in one column.
std::string placing_line(const Placing& p, size_t width) {
    // The place takes 5 columns, left blank when shows_place is off so that the numbers below stay
    // aligned.
    std::string line = p.shows_place ? pad_left(std::to_string(p.place) + ".", 5) : "     ";
    std::string number = entry_number_text(p.entry);
    // `width` must be at least this number's own length, or the subtraction wraps round to a huge
    // count; standing_text takes the maximum over all its placings.
    line += "  " + number + std::string(width - number.size(), ' ');
    line += p.place ? pad_left(std::to_string(p.points), 6) + " pts" : "";
    // With number #07 and points of up to 6 digits the line is 5 + 2 + 3 + 6 + 4 = 20 long and
    // gets 4 spaces. If longer points reach the title's column, one space still parts them.
    line += std::string(line.size() < TEXT_COLUMN ? TEXT_COLUMN - line.size() : 1, ' ');
    auto lines = wrap(entry_label(p.info), LINE_WIDTH - line.size(), LINE_WIDTH - WRAP_INDENT);
    line += lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        line += "\n" + std::string(WRAP_INDENT, ' ') + lines[i];
    }
    // An empty label would leave the padding at the end of the line. The entry number is always
    // there, so a character other than a space is found.
    size_t end = line.find_last_not_of(' ');
    return line.substr(0, end + 1) + "\n";
}

std::string standing_text(const Standing& s) {
    std::string out = centred(s.name.empty() ? "(no name)" : s.name) + "\n\n";
    // The widest number must be known before the first line is made, hence two passes over the
    // placings.
    size_t width = 0;
    for (const auto& p : s.placings) {
        width = std::max(width, entry_number_text(p.entry).size());
    }
    // The placings are still listed below this line, so the entries of a competition without votes
    // can be seen.
    if (!s.votes) {
        out += "      no votes\n";
    }
    for (const auto& p : s.placings) {
        out += placing_line(p, width);
    }
    return out + "\n";
}

// A label too long for the line keeps what fits, and "..." says so: a terminal's name of 32
// bytes that are no characters is 128 escaped.
std::string figure_line(const std::string& label, uint64_t count) {
    std::string number = std::to_string(count);
    // The 3 are the two spaces of indent and at least one before the number. A label of 128
    // characters with a count of 12 has room for 79 - 3 - 2 = 74: 71 of its own and the dots,
    // which makes a line of exactly 79.
    const size_t room = LINE_WIDTH - 3 - number.size();
    const std::string shown = text_width(label) <= room
                                  ? label
                                  : label.substr(0, characters_bytes(label, room - 3)) + "...";
    // A label of 5 characters and a count of 12 use 9 columns, so 31 spaces let the count end at
    // column 40. Longer labels push it right, after a single space.
    size_t used = 2 + text_width(shown) + number.size();
    return "  " + shown + std::string(used < FIGURE_COLUMN ? FIGURE_COLUMN - used : 1, ' ') +
           number + "\n";
}

std::string figures_text(const Results& results) {
    std::string out = ballots_counted(results.ballots) + "\n";
    if (results.keyed) {
        out += keys_voted_line(results) + "\n";
    }
    if (results.closing) {
        out += closing_line(results) + "\n";
    }
    // The table made from the statuses takes the place of the plain list, so the terminals are not
    // listed twice.
    if (results.statuses) {
        out += terminals_text(results);
    } else if (!results.terminals.empty()) {
        out += "\nBallots per terminal:\n";
        for (const auto& t : results.terminals) {
            out += figure_line(terminal_label(t), t.ballots);
        }
    }
    if (!results.standings.empty()) {
        out += "\nVotes per competition:\n";
        for (const auto& s : results.standings) {
            out += figure_line(s.name.empty() ? "(no name)" : s.name, s.votes);
        }
    }
    return out;
}

// Only the name is quoted where needed; `figure` goes out as it is and must hold no semicolon,
// quote or line break.
std::string figure_row(const std::string& figure, const std::string& name, uint64_t count) {
    return figure + ";" + csv_field(name) + ";" + std::to_string(count) + "\n";
}

// A second table below the results, after an empty line.
std::string figures_csv(const Results& results) {
    std::string out = "FIGURE;NAME;COUNT\n" + figure_row("ballots", "", results.ballots);
    if (results.keyed) {
        out += figure_row("keys voted", "", results.keys_voted);
    }
    // Separate from `keyed`: the length of the key list is known only when a list was given, while
    // keys can have voted without one.
    if (results.keys) {
        out += figure_row("keys", "", *results.keys);
    }
    for (const auto& t : results.terminals) {
        out += t.recorded ? figure_row("terminal", t.name, t.ballots)
                          : figure_row("no visit record", "", t.ballots);
    }
    if (results.closing) {
        out += figure_row("closes", "", uint64_t(results.closing->closes));
        out += figure_row("counts until", "", uint64_t(results.closing->counts_until()));
    }
    for (const auto& t : results.terminals) {
        // Rows of 0 are left out, so a reader of the table must take a missing "left out" row as
        // none.
        if (t.left_out) {
            out += figure_row("left out", t.name, t.left_out);
        }
    }
    for (const auto& s : results.standings) {
        out += figure_row("competition", s.name, s.votes);
    }
    return out;
}

} // namespace

std::string csv_field(const std::string& s) {
    // Quotes only a field holding the separator, a quote or a line break, and doubles the quotes
    // inside: a;"b" becomes "a;""b""".
    if (s.find_first_of(";\"\r\n") == std::string::npos) {
        return s;
    }
    std::string q = "\"";
    for (char c : s) {
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return q + "\"";
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string entry_number_text(int entry) {
    char buf[16];
    // At least two digits: 7 gives #07 and 123 gives #123, so widths differ within a competition
    // from entry 100 on. The buffer holds any int.
    std::snprintf(buf, sizeof buf, "#%02d", entry);
    return buf;
}

std::string ballots_counted(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " ballot counted." : " ballots counted.");
}

std::string keys_voted_line(const Results& results) {
    std::string n = std::to_string(results.keys_voted);
    if (results.keys) {
        // With a key list the plural follows the length of the list, not the number that voted: "1
        // of 200 keys voted." Without one it follows the number itself.
        return n + " of " + std::to_string(*results.keys) +
               (*results.keys == 1 ? " key" : " keys") + " voted.";
    }
    return n + (results.keys_voted == 1 ? " key voted." : " keys voted.");
}

std::string format_text(const Results& results) {
    std::string out;
    if (!results.title.empty()) {
        out += centred(results.title) + "\n\n\n";
    }
    out += warnings_text(results);
    for (const auto& s : results.standings) {
        out += standing_text(s);
    }
    return out + figures_text(results);
}

std::string format_csv(const Results& results) {
    std::string out = "COMPETITION;RANK;ENTRY;POINTS;TITLE;AUTHOR\n";
    for (const auto& s : results.standings) {
        for (const auto& p : s.placings) {
            // An entry without a place gets an empty RANK field, so the number of columns stays
            // the same; its points are written all the same.
            out += csv_field(s.name) + ";" + (p.place ? std::to_string(p.place) : "") + ";" +
                   entry_number_text(p.entry) + ";" + std::to_string(p.points) + ";" +
                   csv_field(p.info.title) + ";" + csv_field(p.info.author) + "\n";
        }
    }
    out += "\n" + figures_csv(results);
    // The terminals' table comes third, after another empty line, and only when statuses were
    // read.
    return results.statuses ? out + "\n" + terminals_csv(results) : out;
}

std::string format_json(const Results& results) {
    // Values that are not known are written as null rather than dropped, so these members are
    // present in every output.
    std::string keys = results.keys ? std::to_string(*results.keys) : "null";
    const auto& c = results.closing;
    std::string closes = c ? std::to_string(c->closes) : "null";
    std::string until = c ? std::to_string(c->counts_until()) : "null";
    std::string out = "{\n  \"title\": " + json_string(results.title) +
                      ",\n  \"ballots\": " + std::to_string(results.ballots) +
                      ",\n  \"keys\": " + keys +
                      ",\n  \"keys_voted\": " + std::to_string(results.keys_voted) +
                      ",\n  \"closes\": " + closes + ",\n  \"counts_until\": " + until +
                      ",\n  \"left_out\": " + std::to_string(results.left_out) +
                      ",\n  \"terminals\": " + terminals_json(results) + ",\n  \"competitions\": [";
    // This `c` is the index and hides the closing of the same name above, whose values are already
    // in the text.
    for (size_t c = 0; c < results.standings.size(); ++c) {
        const Standing& s = results.standings[c];
        out += std::string(c ? "," : "") + "\n    {\"name\": " + json_string(s.name) +
               ", \"votes\": " + std::to_string(s.votes) + ", \"results\": [";
        for (size_t i = 0; i < s.placings.size(); ++i) {
            const Placing& p = s.placings[i];
            std::string place = p.place ? std::to_string(p.place) : "null";
            // The comma goes before each item but the first, since JSON allows none after the
            // last.
            out += std::string(i ? "," : "") + "\n      {\"place\": " + place +
                   ", \"entry\": " + std::to_string(p.entry) +
                   ", \"points\": " + std::to_string(p.points) +
                   ", \"title\": " + json_string(p.info.title) +
                   ", \"author\": " + json_string(p.info.author) + "}";
        }
        // An empty list closes on the same line as [], a filled one on a line of its own.
        out += std::string(s.placings.empty() ? "" : "\n    ") + "]}";
    }
    return out + "\n  ]\n}\n";
}

} // namespace quelp
