// The four results formats parsed back and compared with the results, and the places checked
// against the rules they follow.
#include "fuzz/results_checks.h"

#include <algorithm>

#include "fuzz/harness.h"
#include "fuzz/json.h"
#include "tools/quelp-tally/result_formats.h"

using namespace quelp;

namespace {

std::string number(uint64_t n) {
    return std::to_string(n);
}

// "#" and at least two digits, in every format alike.
std::string entry_text(int entry) {
    // One digit is padded and longer numbers stay as they are: 7 gives "#07", 123 gives "#123".
    // The size test comes first because 2 - 3 in size_t would wrap to a huge count.
    std::string digits = std::to_string(entry);
    return "#" + std::string(digits.size() < 2 ? 2 - digits.size() : 0, '0') + digits;
}

// Counts code points by leaving out UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// is one character. This keeps the line limit in characters rather than bytes.
size_t characters(const std::string& line) {
    return size_t(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// results.txt: lines of at most 79 characters, each placing's place and number in order at
// the start of its line, the figures' first line.
void check_text(const Results& results, bool utf8) {
    const std::string text = format_text(results);
    FUZZ_CHECK(!utf8 || valid_utf8(text));
    std::vector<std::string> lines = lines_of(text);
    for (const std::string& line : lines) {
        FUZZ_CHECK_MSG(characters(line) <= 79, line);
    }
    // Carried through all standings and never set back, so a placing is only found after the one
    // before it. That is how the order is checked.
    size_t at = 0;
    for (const Standing& s : results.standings) {
        for (const Placing& p : s.placings) {
            // The place with its dot is right-aligned in five columns: place 1 of entry 7 gives
            // three spaces, "1.", two spaces and "#07". A placing that hides its place has five
            // blanks there.
            std::string place = p.shows_place ? std::to_string(p.place) + "." : "";
            std::string start =
                "\n" + std::string(5 - place.size(), ' ') + place + "  " + entry_text(p.entry);
            at = text.find(start, at);
            // The character after the number must end it, else "#12" would also match the front of
            // "#123". The size test keeps the index inside the text.
            FUZZ_CHECK_MSG(at != std::string::npos && text.size() > at + start.size() &&
                               (text[at + start.size()] == ' ' || text[at + start.size()] == '\n'),
                           start + " in " + text);
            // Stops before the character that ended the number. If that is the '\n', the next
            // placing's start needs it, as it begins with one.
            at += start.size();
        }
    }
    FUZZ_CHECK(std::find(lines.begin(), lines.end(), ballots_counted(results.ballots)) !=
               lines.end());
}

// Rows of fields as a spreadsheet reads the results' CSV: ';' between fields, a field in
// double quotes may hold anything, "" inside it a quote.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // quoted holds while inside the quotes, while opened stays set from the opening quote to the
    // next separator, so that text after the closing quote is noticed. The row "a;b""c";d is read
    // as the two fields a;b"c and d.
    bool quoted = false, opened = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // The pair has to be tried before the single quote, which would otherwise close the
            // field at its first half.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            FUZZ_CHECK_MSG(field.empty() && !opened, "a quote inside an unquoted field");
            quoted = opened = true;
        } else if (c == ';') {
            row.push_back(field);
            field.clear();
            opened = false;
        } else if (c == '\n') {
            // The field is pushed even when empty, so a blank line becomes a row of one empty
            // field. The expected table writes its blank lines as {""} to match.
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            opened = false;
        } else {
            FUZZ_CHECK_MSG(!opened, "text after a closing quote");
            // Rows therefore end in a bare '\n'; a CR LF line end is refused.
            FUZZ_CHECK_MSG(c != '\r', "a CR outside quotes");
            field += c;
        }
    }
    // Anything left over means that a quote was never closed or that the last row lacks its '\n'.
    FUZZ_CHECK(!quoted && field.empty() && row.empty());
    return rows;
}

using Row = std::vector<std::string>;

void check_csv(const Results& results, bool utf8) {
    const std::string text = format_csv(results);
    FUZZ_CHECK(!utf8 || valid_utf8(text));
    // The whole file is expected as one table and compared in a single step at the end, so the
    // order of the pushes below is the order of the rows in the file.
    std::vector<Row> want = {{"COMPETITION", "RANK", "ENTRY", "POINTS", "TITLE", "AUTHOR"}};
    for (const Standing& s : results.standings) {
        for (const Placing& p : s.placings) {
            // Place 0 stands for no place and gives an empty field, while points are written even
            // when 0.
            want.push_back({s.name, p.place ? number(uint64_t(p.place)) : "", entry_text(p.entry),
                            number(p.points), p.info.title, p.info.author});
        }
    }
    want.push_back({""});
    want.push_back({"FIGURE", "NAME", "COUNT"});
    want.push_back({"ballots", "", number(results.ballots)});
    // The two key rows depend on different things: keys voted on the keyed flag, keys on whether a
    // total is held at all. Either can be there without the other.
    if (results.keyed) {
        want.push_back({"keys voted", "", number(results.keys_voted)});
    }
    if (results.keys) {
        want.push_back({"keys", "", number(*results.keys)});
    }
    for (const TerminalCount& t : results.terminals) {
        want.push_back(Row{t.recorded ? "terminal" : "no visit record", t.recorded ? t.name : "",
                           number(t.ballots)});
    }
    if (results.closing) {
        want.push_back({"closes", "", number(uint64_t(results.closing->closes))});
        // The sum is expected, not the margin itself: closes 1000 with margin 60 gives "1060".
        want.push_back({"counts until", "",
                        number(uint64_t(results.closing->closes + results.closing->margin))});
    }
    // A second pass over the terminals, because their left-out rows come after the closing rows
    // and not beside the ballot counts. A count of 0 has no row.
    for (const TerminalCount& t : results.terminals) {
        if (t.left_out) {
            want.push_back({"left out", t.name, number(t.left_out)});
        }
    }
    for (const Standing& s : results.standings) {
        want.push_back({"competition", s.name, number(s.votes)});
    }
    if (results.statuses) {
        want.push_back({""});
        want.push_back({"TERMINAL", "STATE", "LATE_SECONDS", "BALLOTS", "LEFT_OUT", "WAITING",
                        "LAST_VISIT", "SHOWS", "VERSION", "WARNINGS"});
        for (const TerminalCount& t : results.terminals) {
            // Ten fields in the order of the header above. The assignments below go by index (1 is
            // STATE, 5 is WAITING, 9 is WARNINGS), so a new column in the middle shifts them.
            Row row{t.recorded ? t.name : "",
                    "",
                    "",
                    number(t.ballots),
                    number(t.left_out),
                    "",
                    "",
                    "",
                    "",
                    ""};
            if (t.recorded) {
                // The missing status is tested before the state is read through t.seen. A terminal
                // that is not recorded keeps an empty STATE instead of "no status".
                row[1] = !t.seen                                 ? "no status"
                         : t.seen->state == TERMINAL_STATE::LIVE ? "live"
                         : t.seen->state == TERMINAL_STATE::LATE ? "late"
                                                                 : "stopped";
            }
            if (t.seen) {
                if (t.seen->state == TERMINAL_STATE::LATE) {
                    row[2] = std::to_string(t.seen->late_seconds);
                }
                row[5] = std::to_string(t.seen->waiting);
                row[6] = t.seen->last_visit ? std::to_string(t.seen->last_visit) : "";
                row[7] = t.seen->shows;
                row[8] = t.seen->version;
            }
            for (const std::string& w : t.warnings) {
                // The separator goes in front of every warning but the first: two warnings a and b
                // give "a / b".
                row[9] += (row[9].empty() ? "" : " / ") + w;
            }
            want.push_back(row);
        }
    }
    FUZZ_CHECK_MSG(csv_rows(text) == want, text);
}

void check_json_string(const JSON& v, const std::string& want) {
    // The kind needs its own check, since JSON::text also holds a number's digits: 12 and "12"
    // have the same text.
    FUZZ_CHECK(v.kind == JSON::string);
    FUZZ_CHECK_MSG(v.text == want, v.text + " != " + want);
}

void check_json_number(const JSON& v, uint64_t want) {
    // Compared as text, so no large count is rounded on the way through a double, and 12.0 does
    // not pass for 12.
    FUZZ_CHECK(v.kind == JSON::number && v.text == number(want));
}

void check_json(const Results& results, bool utf8) {
    const std::string text = format_json(results);
    FUZZ_CHECK(!utf8 || valid_utf8(text));
    JSON doc;
    std::string why;
    FUZZ_CHECK_MSG(parse_json(text, doc, why), why);
    check_json_string(doc["title"], results.title);
    check_json_number(doc["ballots"], results.ballots);
    // Looking up a missing member is itself a failure, so a value that is not known has to be
    // written as an explicit null and not left out. The same holds for the other null checks
    // below.
    if (results.keys) {
        check_json_number(doc["keys"], *results.keys);
    } else {
        FUZZ_CHECK(doc["keys"].kind == JSON::null);
    }
    // Expected whether or not the results are keyed, unlike the CSV row.
    check_json_number(doc["keys_voted"], results.keys_voted);
    const JSON& terminals = doc["terminals"];
    // Entries are matched by position, so the sizes must agree before the loop uses one index for
    // both lists. Competitions, their results and the warnings are handled the same way.
    FUZZ_CHECK(terminals.items.size() == results.terminals.size());
    for (size_t i = 0; i < terminals.items.size(); ++i) {
        const TerminalCount& t = results.terminals[i];
        if (t.recorded) {
            check_json_string(terminals.items[i]["name"], t.name);
        } else {
            FUZZ_CHECK(terminals.items[i]["name"].kind == JSON::null);
        }
        check_json_number(terminals.items[i]["ballots"], t.ballots);
        check_json_number(terminals.items[i]["left_out"], t.left_out);
        FUZZ_CHECK(terminals.items[i]["warnings"].items.size() == t.warnings.size());
        for (size_t w = 0; w < t.warnings.size(); ++w) {
            check_json_string(terminals.items[i]["warnings"].items[w], t.warnings[w]);
        }
        if (t.seen) {
            check_json_number(terminals.items[i]["waiting"], uint64_t(t.seen->waiting));
            check_json_string(terminals.items[i]["version"], t.seen->version);
        } else {
            FUZZ_CHECK(terminals.items[i]["waiting"].kind == JSON::null);
        }
    }
    if (results.closing) {
        check_json_number(doc["closes"], uint64_t(results.closing->closes));
    } else {
        FUZZ_CHECK(doc["closes"].kind == JSON::null);
    }
    check_json_number(doc["left_out"], results.left_out);
    const JSON& compos = doc["competitions"];
    FUZZ_CHECK(compos.items.size() == results.standings.size());
    for (size_t c = 0; c < compos.items.size(); ++c) {
        const Standing& s = results.standings[c];
        check_json_string(compos.items[c]["name"], s.name);
        check_json_number(compos.items[c]["votes"], s.votes);
        const JSON& rows = compos.items[c]["results"];
        FUZZ_CHECK(rows.items.size() == s.placings.size());
        for (size_t i = 0; i < rows.items.size(); ++i) {
            const Placing& p = s.placings[i];
            if (p.place) {
                check_json_number(rows.items[i]["place"], uint64_t(p.place));
            } else {
                FUZZ_CHECK(rows.items[i]["place"].kind == JSON::null);
            }
            check_json_number(rows.items[i]["entry"], uint64_t(p.entry));
            check_json_number(rows.items[i]["points"], p.points);
            check_json_string(rows.items[i]["title"], p.info.title);
            check_json_string(rows.items[i]["author"], p.info.author);
        }
    }
}

// Undoes the escaping in one pass and does not look at its own output again: "&amp;lt;" gives
// "&lt;", not "<". An & that starts none of these four entities is a failure, so a numeric entity
// would be one too.
std::string unescaped(const std::string& s) {
    static const std::pair<std::string, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool found = false;
        for (const auto& [entity, c] : entities) {
            if (s.compare(i, entity.size(), entity) == 0) {
                out += c;
                i += entity.size();
                found = true;
                break;
            }
        }
        if (!found) {
            FUZZ_CHECK_MSG(s[i] != '&', "a bare & in " + s);
            out += s[i++];
        }
    }
    return out;
}

struct TAG {
    std::string name; // "/li" for a closing tag
    std::string text; // what follows the tag up to the next one, unescaped
    std::vector<std::pair<std::string, std::string>> attributes;
    // An absent attribute and one without a value both give an empty string.
    std::string attribute(const std::string& key) const {
        for (const auto& [k, v] : attributes) {
            if (k == key) {
                return v;
            }
        }
        return {};
    }
};

// The page's tags as a browser reads them; the style and script bodies are skipped, their
// text is the page's own.
std::vector<TAG> tags_of(const std::string& page) {
    // These two lists are closed: a title such as "<b>" that reached the page unescaped would show
    // up as an unknown tag. A tag or attribute newly used by the page has to be added here.
    static const std::vector<std::string> known = {
        "!DOCTYPE", "html", "head",    "meta", "title", "style", "body", "header",
        "h1",       "p",    "section", "h2",   "span",  "ol",    "li",   "footer",
        "script",   "div",  "table",   "tr",   "th",    "td"};
    static const std::vector<std::string> attributes = {
        "html",         "lang",        "charset",   "name",  "content",  "class",
        "data-refresh", "data-places", "data-name", "style", "data-step"};
    std::vector<TAG> tags;
    for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at)) {
        // The first '>' ends the tag even inside an attribute value. A raw '>' there cuts the
        // value off before its closing quote, which the check on close below reports.
        size_t end = page.find('>', at);
        FUZZ_CHECK(end != std::string::npos);
        std::string inside = page.substr(at + 1, end - at - 1);
        TAG tag;
        size_t i = inside.find_first_of(" ");
        tag.name = inside.substr(0, i);
        // Also used as a number: substr(1) drops the slash, so "/li" is looked up as "li", while
        // tag.name keeps it.
        bool closing = tag.name[0] == '/';
        FUZZ_CHECK_MSG(std::find(known.begin(), known.end(), tag.name.substr(closing)) !=
                           known.end(),
                       "tag <" + inside + ">");
        while (i != std::string::npos && i < inside.size()) {
            i = inside.find_first_not_of(' ', i);
            if (i == std::string::npos) {
                break;
            }
            // Whichever comes first decides: '=' means a value follows, a space or the end means
            // there is none. "!DOCTYPE html" takes the second way, which is why "html" is among
            // the attributes.
            size_t eq = inside.find_first_of("= ", i);
            std::string key = inside.substr(i, eq - i);
            FUZZ_CHECK_MSG(std::find(attributes.begin(), attributes.end(), key) != attributes.end(),
                           "attribute " + key + " in <" + inside + ">");
            if (eq == std::string::npos || inside[eq] == ' ') {
                tag.attributes.push_back({key, ""});
                i = eq;
                continue;
            }
            FUZZ_CHECK_MSG(inside.compare(eq, 2, "=\"") == 0, inside);
            size_t close = inside.find('"', eq + 2);
            FUZZ_CHECK_MSG(close != std::string::npos, inside);
            tag.attributes.push_back({key, unescaped(inside.substr(eq + 2, close - eq - 2))});
            i = close + 1;
        }
        at = end + 1;
        if (tag.name == "style" || tag.name == "script") {
            // The body may hold '<' and '>' of its own. The search stops at the closing tag, which
            // the next round reads like any other.
            at = page.find("</" + tag.name + ">", at);
            FUZZ_CHECK(at != std::string::npos);
        } else {
            // After the last tag find gives npos, and substr then takes the rest of the page.
            tag.text = unescaped(page.substr(at, page.find('<', at) - at));
        }
        tags.push_back(tag);
    }
    return tags;
}

void check_html(const Results& results, bool utf8) {
    const std::string page = format_html(results);
    FUZZ_CHECK(!utf8 || valid_utf8(page));
    std::vector<TAG> tags = tags_of(page);
    // These point into tags, which must not be changed from here on.
    std::vector<const TAG*> sections, rows;
    std::vector<std::string> numbers;
    size_t none = 0;
    for (const TAG& t : tags) {
        std::string kind = t.attribute("class");
        // Closing tags are named "/span", "/section" and so on, so only opening ones are picked
        // out here.
        if (t.name == "span" && kind == "num") {
            numbers.push_back(t.text);
        } else if (t.name == "section") {
            sections.push_back(&t);
        } else if (t.name == "li" && kind.rfind("row", 0) == 0) {
            rows.push_back(&t);
        } else if (t.name == "li" && kind == "none") {
            ++none;
        }
    }
    // Has to come before the loop, which indexes sections by the competition's number.
    FUZZ_CHECK(sections.size() == results.standings.size());
    size_t silent = 0;
    std::vector<std::string> want;
    for (size_t c = 0; c < results.standings.size(); ++c) {
        const Standing& s = results.standings[c];
        // A competition without a name is expected under its position counted from 1, so the first
        // is "Competition 1".
        std::string name = s.name.empty() ? "Competition " + std::to_string(c + 1) : s.name;
        FUZZ_CHECK(sections[c]->attribute("data-name") == name);
        for (const Placing& p : s.placings) {
            want.push_back(entry_text(p.entry));
        }
        silent += s.votes == 0;
    }
    // A competition without votes still has a row for each placing, and one "none" item besides.
    FUZZ_CHECK(rows.size() == want.size() && none == silent);
    FUZZ_CHECK(numbers == want);
}

} // namespace

void check_places(const Results& results) {
    for (const Standing& s : results.standings) {
        for (size_t i = 0; i < s.placings.size(); ++i) {
            const Placing& p = s.placings[i];
            FUZZ_CHECK(p.entry >= 1 && p.entry <= MAX_ENTRY);
            // Without votes nobody is placed. The loop after this one still applies: all points
            // are 0 there, so the entries must stand in ascending order.
            if (!s.votes) {
                FUZZ_CHECK(p.place == 0 && !p.shows_place && p.points == 0);
                continue;
            }
            // Counted afresh over the whole standing, so the place is not derived from the
            // neighbours. Points 10, 8, 8, 5 give places 1, 2, 2, 4, and only the second 8 does
            // not show its place.
            size_t ahead =
                size_t(std::count_if(s.placings.begin(), s.placings.end(),
                                     [&](const Placing& o) { return o.points > p.points; }));
            FUZZ_CHECK(p.place == int(ahead + 1));
            FUZZ_CHECK(i == 0 || s.placings[i - 1].points >= p.points);
            FUZZ_CHECK(p.shows_place == (i == 0 || s.placings[i - 1].points != p.points));
        }
        // Equal points are ordered by entry number. The strict comparison also rules out the same
        // entry twice in a row.
        for (size_t i = 1; i < s.placings.size(); ++i) {
            FUZZ_CHECK(s.placings[i - 1].points != s.placings[i].points ||
                       s.placings[i - 1].entry < s.placings[i].entry);
        }
    }
}

bool results_utf8(const Results& results) {
    bool ok = valid_utf8(results.title);
    for (const Standing& s : results.standings) {
        ok &= valid_utf8(s.name);
        for (const Placing& p : s.placings) {
            ok &= valid_utf8(p.info.title) && valid_utf8(p.info.author);
        }
    }
    for (const TerminalCount& t : results.terminals) {
        ok &= valid_utf8(t.name);
    }
    return ok;
}

// With utf8 false only the encoding checks are dropped; the contents are still compared in full.
// Each check formats the results for itself, so their order does not matter.
void check_formats(const Results& results, bool utf8) {
    check_text(results, utf8);
    check_csv(results, utf8);
    check_json(results, utf8);
    check_html(results, utf8);
}
