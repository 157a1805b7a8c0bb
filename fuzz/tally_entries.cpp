// Fuzz target: quelp-tally's character map and entries table: the map read from the first line
// of the input (with its line end), the table from the rest, each of its entries read back
// alike when written out again, by competition number and by name, and the table's entries
// listed unplaced in every results format while no ballot has voted.
#include <algorithm>
#include <cctype>
#include <set>

#include "fuzz/harness.h"
#include "fuzz/results_checks.h"

using namespace quelp;

namespace {

constexpr const char* MAP = "quelp.chr";
constexpr const char* TABLE = "entries.csv";

// Names that use every glyph code in turn, then codes beyond any map.
std::vector<COMPO> compos() {
    std::vector<COMPO> list;
    for (int first = 1; first < FONT_GLYPHS; first += NAME_BYTES - 1) {
        COMPO c{0, 0, {}};
        for (int k = 0; k < NAME_BYTES - 1 && first + k < FONT_GLYPHS; ++k) {
            c.name[k] = uint8_t(first + k);
        }
        list.push_back(c);
    }
    for (uint8_t code : {1, 3, 5, 38}) {
        list.push_back(COMPO{0, 0, {code}});
    }
    list.push_back(COMPO{0, 0, {2, 40, 250}});
    list.push_back(COMPO{0, 0, {}});
    return list;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

// Competitions a table can name unmistakably: no other name is the same in any case, and the
// name is not taken for a number.
std::vector<bool> nameable(const std::vector<std::string>& names) {
    std::vector<bool> ok;
    for (const std::string& n : names) {
        std::string key = lower(trim(n));
        size_t same = size_t(std::count_if(names.begin(), names.end(), [&](const std::string& o) {
            return lower(trim(o)) == key;
        }));
        bool digits =
            std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); });
        ok.push_back(same == 1 && !key.empty() && !digits);
    }
    return ok;
}

std::string table_text(const EntryTable& table, const std::vector<std::string>& names,
                       bool by_name) {
    const std::vector<bool> ok = nameable(names);
    std::string out = "competition,entry,title,author\n";
    for (size_t c = 0; c < table.size(); ++c) {
        std::string compo = by_name && ok[c] ? quoted(names[c]) : std::to_string(c + 1);
        for (const auto& [entry, info] : table[c]) {
            out += compo + "," + std::to_string(entry) + "," + quoted(info.title) + "," +
                   quoted(info.author) + "\n";
        }
    }
    return out;
}

void check_table(const EntryTable& table, const std::vector<std::string>& names) {
    FUZZ_CHECK(table.size() == names.size());
    for (const auto& entries : table) {
        for (const auto& [entry, info] : entries) {
            FUZZ_CHECK(entry >= 1 && entry <= MAX_ENTRY);
            FUZZ_CHECK(trim(info.title) == info.title && trim(info.author) == info.author);
        }
    }
    for (bool by_name : {false, true}) {
        const std::string text = table_text(table, names, by_name);
        put_file("again.csv", text);
        EntryTable again;
        try {
            again = read_entries("again.csv", names);
        } catch (const FormatError& e) {
            FUZZ_CHECK_MSG(false, std::string(e.what()) + "\n" + text);
        }
        FUZZ_CHECK_MSG(table == again, text);
    }
}

// Without votes every entry of the table is listed, unplaced, in number order.
void check_results(const EntryTable& table, const std::vector<std::string>& names) {
    Tally none(int(names.size()));
    Results results = make_results(none, names, table);
    results.title = names.empty() ? "" : names[0];
    check_places(results);
    for (size_t c = 0; c < names.size(); ++c) {
        const Standing& s = results.standings[c];
        FUZZ_CHECK(s.name == names[c] && s.placings.size() == table[c].size());
        auto entry = table[c].begin();
        for (const Placing& p : s.placings) {
            FUZZ_CHECK(p.entry == entry->first && p.info == entry->second);
            ++entry;
        }
    }
    check_formats(results, results_utf8(results));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.find('\n');
    put_file(MAP, text.substr(0, end == std::string::npos ? end : end + 1));
    put_file(TABLE, end == std::string::npos ? "" : text.substr(end + 1));
    const std::string line = first_line(text);
    Charmap map;
    try {
        map = read_charmap(MAP);
    } catch (const FormatError& e) {
        FUZZ_CHECK(line.empty() || line.size() > size_t(CHARMAP_CHARS));
        FUZZ_CHECK_MSG(std::string(e.what()).rfind(std::string(MAP) + ": ", 0) == 0, e.what());
        return 0;
    }
    FUZZ_CHECK(map.chars == line);
    const std::vector<std::string> names = compo_names(compos(), map);
    EntryTable table;
    try {
        table = read_entries(TABLE, names);
    } catch (const FormatError& e) {
        FUZZ_CHECK_MSG(std::string(e.what()).rfind(std::string(TABLE) + ":", 0) == 0, e.what());
        return 0;
    }
    check_table(table, names);
    check_results(table, names);
    return 0;
}
