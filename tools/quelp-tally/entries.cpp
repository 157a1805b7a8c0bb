// The entries table: CSV with the header "competition,entry,title,author", comma separated,
// fields in double quotes when they hold a comma, a quote ("" inside) or a line break.
#include "tools/quelp-tally/entries.h"

#include "tools/common/files.h"

#include <algorithm>
#include <cctype>

namespace quelp {

namespace {

// `line` is the 1-based line the row starts on, so an error in a row whose quoted field spans
// lines points at its beginning.
struct Row {
    int line = 0;
    std::vector<std::string> fields;
};

// Strips spaces and tabs only. A blank string returns early, because substr from npos would throw.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) {
        return "";
    }
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Splits the text into rows of fields; a quoted field may span lines.
std::vector<Row> parse_csv(const std::string& path, const std::string& text) {
    std::vector<Row> rows;
    Row row{1, {}};
    std::string field;
    // `any` marks a row that has had a comma or a quote, so a line holding just "" is still a row
    // with one empty field, while a blank line is none.
    bool quoted = false, any = false;
    int line = 1;
    size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; // spreadsheets' byte-order mark
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, so "a""b" reads as a"b; the
            // index steps over the second.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += text[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            line += c == '\n';
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.fields.push_back(field);
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF is taken as one line end, else each such line would be counted twice.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            if (any || !field.empty()) {
                row.fields.push_back(field);
                rows.push_back(row);
            }
            row = Row{++line, {}};
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (quoted) {
        throw FormatError(path + ":" + std::to_string(row.line) + ": a quote is never closed");
    }
    // The last row may end without a line break.
    if (any || !field.empty()) {
        row.fields.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// Being noreturn lets find_compo end in a call to it without returning a value.
[[noreturn]] void fail(const std::string& path, const Row& row, const std::string& what) {
    throw FormatError(path + ":" + std::to_string(row.line) + ": " + what);
}

bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The value of a digit string of any length with up to `most` significant digits, else -1:
// leading zeros do not count ("0001" is 1).
int small_number(const std::string& digits, size_t most) {
    if (!all_digits(digits)) {
        return -1;
    }
    // For all zeros the search gives npos, which min cuts to the length: "000" leaves an empty
    // string and yields 0, while "0012" leaves "12".
    std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // The length is tested before stoi, so a very long number gives -1 instead of overflowing.
    return significant.size() > most ? -1 : significant.empty() ? 0 : std::stoi(significant);
}

// A competition by its 1-based position in the list, or by its name in any case.
int find_compo(const std::string& path, const Row& row, const std::vector<std::string>& names) {
    std::string key = trim(row.fields[0]);
    // Digits are taken as a position before names are tried, so a competition whose name is all
    // digits is not found by that name. The result is 0-based: "02" gives 1.
    if (all_digits(key)) {
        int number = small_number(key, 2);
        if (number < 1 || number > int(names.size())) {
            fail(path, row,
                 "competition " + key + " is not between 1 and " + std::to_string(names.size()));
        }
        return number - 1;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (lower(trim(names[i])) == lower(key)) {
            return int(i);
        }
    }
    fail(path, row, "no competition is called \"" + key + "\"");
}

int entry_number(const std::string& path, const Row& row) {
    std::string key = trim(row.fields[1]);
    // One leading # is allowed, so "#012" is entry 12, but "##5" fails the digit test.
    if (key.size() && key[0] == '#') {
        key.erase(0, 1);
    }
    int number = small_number(key, 3);
    // Catches both 0 and the -1 for text that is no number or has more than three significant
    // digits.
    if (number < 1) {
        fail(path, row, "entry number \"" + trim(row.fields[1]) + "\" is not 1 to 999");
    }
    return number;
}

} // namespace

EntryTable read_entries(const std::string& path, const std::vector<std::string>& names) {
    auto bytes = read_file(path);
    auto rows = parse_csv(path, std::string(bytes.begin(), bytes.end()));
    if (rows.empty()) {
        throw FormatError(path + ": empty, needs the header competition,entry,title,author");
    }
    std::vector<std::string> header;
    for (const auto& f : rows[0].fields) {
        header.push_back(lower(trim(f)));
    }
    // Case and surrounding blanks are forgiven, but the order and number of columns are not.
    if (header != std::vector<std::string>{"competition", "entry", "title", "author"}) {
        fail(path, rows[0], "the header must be competition,entry,title,author");
    }
    EntryTable table(names.size());
    for (size_t r = 1; r < rows.size(); ++r) {
        const Row& row = rows[r];
        // Must come before find_compo and entry_number, which index the fields without checking.
        if (row.fields.size() != 4) {
            fail(path, row, std::to_string(row.fields.size()) + " fields, needs 4");
        }
        int compo = find_compo(path, row, names);
        int entry = entry_number(path, row);
        // emplace leaves an existing entry alone and reports false, so a repeated number stops the
        // reading instead of replacing the first title.
        if (!table[compo]
                 .emplace(entry, EntryInfo{trim(row.fields[2]), trim(row.fields[3])})
                 .second) {
            fail(path, row,
                 "entry " + std::to_string(entry) + " of competition " + std::to_string(compo + 1) +
                     " is listed twice");
        }
    }
    return table;
}

} // namespace quelp
