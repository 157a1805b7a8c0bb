// JSON read by recursive descent, strictly as RFC 8259 has it.
#include "fuzz/json.h"

#include "fuzz/harness.h"

namespace {

// Reads one JSON value by moving a single position, at, forward through the text, and builds a
// tree of JSON nodes. parse_json starts value at depth 0; value picks a branch from the next
// character and calls itself for members and items, while the smaller methods each consume one
// piece of the grammar. A method that returns false ends the whole read, and the reason comes from
// the first fail. The text is held by reference, so it must outlive the reader.
struct READER {
    explicit READER(const std::string& text) : s(text) {}
    const std::string& s;
    size_t at = 0;
    std::string why;

    // Keeps only the first reason, so the innermost failure and its byte survive when callers fail
    // again on the way out. The result is false in every case, which lets a caller return it
    // directly.
    bool fail(const std::string& what) {
        if (why.empty()) {
            why = what + " at byte " + std::to_string(at);
        }
        return false;
    }
    void blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) {
            ++at;
        }
    }
    // At the end of the text compare sees an empty piece and the word is refused. That relies on
    // at never passing s.size(), since compare throws beyond it.
    bool word(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (s.compare(at, n, w) != 0) {
            return fail(std::string("expected ") + w);
        }
        at += n;
        return true;
    }
    // Code points are split into six-bit groups behind a lead byte: 0xe9 becomes 0xc0 | 3 and 0x80
    // | 0x29, the bytes c3 a9.
    static void utf8(uint32_t c, std::string& out) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | c >> 6);
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3f));
            out += char(0x80 | (c >> 6 & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }
    bool hex4(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i, ++at) {
            // The end of the text reads as 0, which is no hex digit, so a cut-off escape fails
            // here.
            char c = at < s.size() ? s[at] : 0;
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) {
                return fail("bad \\u escape");
            }
            v = v << 4 | uint32_t(d);
        }
        return true;
    }
    bool escape(std::string& out) {
        char c = at < s.size() ? s[at++] : 0;
        // The two strings run in parallel: the letter at an index in from stands for the character
        // at the same index in to.
        static const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        size_t simple = from.find(c);
        if (c && simple != std::string::npos) {
            out += to[simple];
            return true;
        }
        if (c != 'u') {
            return fail("bad escape");
        }
        uint32_t v;
        if (!hex4(v)) {
            return false;
        }
        // A high half needs a second escape with the low half. For d83d and de00 the sum is
        // 0x10000 + 0xf400 + 0x200 = 0x1f600.
        if (v >= 0xd800 && v < 0xdc00) {
            uint32_t low;
            if (!word("\\u") || !hex4(low) || low < 0xdc00 || low >= 0xe000) {
                return fail("lone surrogate");
            }
            v = 0x10000 + ((v - 0xd800) << 10) + (low - 0xdc00);
        } else if (v >= 0xdc00 && v < 0xe000) {
            return fail("lone surrogate");
        }
        utf8(v, out);
        return true;
    }
    bool string(std::string& out) {
        if (!word("\"")) {
            return false;
        }
        for (;;) {
            if (at >= s.size()) {
                return fail("string not closed");
            }
            char c = s[at++];
            if (c == '"') {
                return true;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character in a string");
            }
            if (c != '\\') {
                out += c;
            } else if (!escape(out)) {
                return false;
            }
        }
    }
    bool digits() {
        size_t from = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ++at;
        }
        return at > from || fail("digits expected");
    }
    bool number(std::string& out) {
        size_t from = at;
        if (at < s.size() && s[at] == '-') {
            ++at;
        }
        // A leading zero ends the whole part, so in "01" the 1 is left over and the caller refuses
        // it.
        if (at < s.size() && s[at] == '0') {
            ++at;
        } else if (!digits()) {
            return false;
        }
        // The comma expression steps over the point before asking for digits, so "1." fails.
        if (at < s.size() && s[at] == '.' && (++at, !digits())) {
            return false;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
                ++at;
            }
            if (!digits()) {
                return false;
            }
        }
        out = s.substr(from, at - from);
        return true;
    }
    bool value(JSON& v, int depth) {
        // Bounds the recursion: the outermost value has depth 0, so 65 levels may nest.
        if (depth > 64) {
            return fail("too deep");
        }
        blanks();
        // At the end of the text c is 0, which matches no branch and falls to number, where the
        // missing digits are reported.
        char c = at < s.size() ? s[at] : 0;
        if (c == '{') {
            v.kind = JSON::object;
            ++at;
            blanks();
            // Only here may the brace follow directly; after a comma the loop demands another
            // name, so a trailing comma is refused.
            if (at < s.size() && s[at] == '}') {
                ++at;
                return true;
            }
            for (;;) {
                blanks();
                // Names and items grow in step, so names[i] belongs to items[i]. A repeated name
                // is kept as a further member.
                v.names.emplace_back();
                if (!string(v.names.back())) {
                    return false;
                }
                blanks();
                v.items.emplace_back();
                // The nested call grows only the child's own vectors, so the reference into
                // v.items stays valid.
                if (!word(":") || !value(v.items.back(), depth + 1)) {
                    return false;
                }
                blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                return word("}");
            }
        }
        if (c == '[') {
            v.kind = JSON::array;
            ++at;
            blanks();
            if (at < s.size() && s[at] == ']') {
                ++at;
                return true;
            }
            for (;;) {
                v.items.emplace_back();
                if (!value(v.items.back(), depth + 1)) {
                    return false;
                }
                blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                return word("]");
            }
        }
        if (c == '"') {
            v.kind = JSON::string;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = JSON::boolean;
            v.text = c == 't' ? "true" : "false";
            return word(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.kind = JSON::null;
            return word("null");
        }
        v.kind = JSON::number;
        return number(v.text);
    }
};

} // namespace

// The first of several equal names wins. Nodes other than objects have no names, so every key
// fails on them.
const JSON& JSON::operator[](const std::string& key) const {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) {
            return items[i];
        }
    }
    fuzz_failed("member present", __FILE__, __LINE__, "no member \"" + key + "\"");
}

bool parse_json(const std::string& text, JSON& value, std::string& why) {
    READER r(text);
    // Drops what an earlier parse left. After a failure the value may hold the part read so far.
    value = JSON{};
    bool ok = r.value(value, 0);
    r.blanks();
    if (ok && r.at != text.size()) {
        ok = r.fail("text after the value");
    }
    why = r.why;
    return ok;
}
