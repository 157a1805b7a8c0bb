// Text from the ballot folder made safe to show: names of files and terminals come from other
// machines and may hold any byte. Times in the organiser's local time.
#include "tools/quelp-tally/printable.h"

#include <cstdio>
#include <ctime>

namespace quelp {

size_t utf8_length(const std::string& s, size_t at) {
    // Read unsigned, since a plain char may be negative and would fail the range tests below. `at`
    // must lie inside the string.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(at);
    // 0x80 to 0xbf only continue a character, 0xc0 and 0xc1 could only start overlong forms, and
    // 0xf5 upwards would pass U+10FFFF; all of them get length 0.
    size_t length = c < 0x80    ? 1
                    : c >= 0xf5 ? 0
                    : c >= 0xf0 ? 4
                    : c >= 0xe0 ? 3
                    : c >= 0xc2 ? 2
                                : 0;
    if (!length || at + length > s.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            return 0;
        }
    }
    // Four lead bytes narrow the range of the second: 0xe0 and 0xf0 would otherwise allow overlong
    // forms, 0xed surrogates, and 0xf4 values above U+10FFFF.
    unsigned char next = length > 1 ? byte(at + 1) : 0;
    if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next > 0x9f) || (c == 0xf0 && next < 0x90) ||
        (c == 0xf4 && next > 0x8f)) {
        return 0;
    }
    return length;
}

std::string escaped(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (size_t at = 0; at < line.size();) {
        const auto c = static_cast<unsigned char>(line[at]);
        const size_t length = utf8_length(line, at);
        // U+0080 to U+009F, the C1 controls, are 0xc2 0x80 to 0xc2 0x9f.
        const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(line[at + 1]) < 0xa0;
        if (c == '\\') {
            out += "\\\\";
        } else if (length == 0 || c < 0x20 || c == 0x7f || c1) {
            // A C1 control loses both its bytes, so U+0085 becomes \xc2\x85. A bad byte goes
            // alone, and the one after it is judged afresh.
            const size_t bytes = c1 ? 2 : 1;
            for (size_t i = 0; i < bytes; ++i) {
                // Four characters such as \x1b and the closing zero.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(line[at + i]));
                out += hex;
            }
            at += bytes;
            continue;
        } else {
            out.append(line, at, length);
        }
        at += length ? length : 1;
    }
    return out;
}

std::string two_digits(int64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string clock_text(int64_t time, int64_t now) {
    time_t at = time_t(time), today = time_t(now);
    struct tm when, then;
    localtime_r(&at, &when);
    localtime_r(&today, &then);
    std::string hm = two_digits(when.tm_hour) + ":" + two_digits(when.tm_min);
    // The day of the year alone would take the same day of another year for today.
    if (when.tm_year == then.tm_year && when.tm_yday == then.tm_yday) {
        return hm;
    }
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 give 2026-12.
    return std::to_string(when.tm_year + 1900) + "-" + two_digits(when.tm_mon + 1) + "-" +
           two_digits(when.tm_mday) + " " + hm;
}

} // namespace quelp
