// Reading the line-oriented sources, with errors that point at the line to fix.
#include "tools/quelp-assets/source_text.h"

#include <charconv>
#include <sstream>

#include "tools/common/files.h"

namespace quelp {

// Turns a text source into SourceLine values and gives callers checked access to their words.
// read_source drops comments and blank lines but still counts them, so each number matches the
// file. The failed checks here all end in fail, which throws FormatError; for_each_line can record
// that and go on with the next line.
void SourceLine::fail(const std::string& what) const {
    throw FormatError(path + ":" + std::to_string(number) + ": " + what);
}

void SourceLine::need_words(size_t count, const char* form) const {
    if (words.size() < count) {
        fail(std::string("expected ") + form);
    }
}

int SourceLine::integer(size_t i, int lo, int hi, const char* what) const {
    if (i >= words.size()) {
        fail(std::string("missing ") + what);
    }
    const std::string& w = words[i];
    int v = 0;
    auto [end, err] = std::from_chars(w.data(), w.data() + w.size(), v);
    // from_chars stops at the first character it cannot use: "12x" gives 12 but leaves end short
    // of the word. A leading plus, or a value too large for int, is refused here too.
    if (err != std::errc() || end != w.data() + w.size()) {
        fail(std::string(what) + " \"" + w + "\" is not a whole number");
    }
    if (v < lo || v > hi) {
        fail(std::string(what) + " " + w + " is outside " + std::to_string(lo) + " to " +
             std::to_string(hi));
    }
    return v;
}

float SourceLine::real(size_t i, float lo, float hi, const char* what) const {
    if (i >= words.size()) {
        fail(std::string("missing ") + what);
    }
    const std::string& w = words[i];
    size_t used = 0;
    float v = 0;
    try {
        v = std::stof(w, &used);
    } catch (const std::exception&) {
        // stof throws on a word with no number or one out of float's range; zero makes the length
        // test below refuse it.
        used = 0;
    }
    if (used != w.size() || w.empty()) {
        fail(std::string(what) + " \"" + w + "\" is not a number");
    }
    // Negated so that "nan", which stof accepts, is refused: both comparisons with it are false.
    if (!(v >= lo && v <= hi)) {
        fail(std::string(what) + " " + w + " is outside " + std::to_string(lo) + " to " +
             std::to_string(hi));
    }
    return v;
}

std::string SourceLine::rest(size_t i) const {
    std::string out;
    for (; i < words.size(); ++i) {
        out += (out.empty() ? "" : " ") + words[i];
    }
    return out;
}

std::vector<SourceLine> read_source(const std::string& path) {
    auto bytes = read_file(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<SourceLine> lines;
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        if (auto hash = raw.find('#'); hash != std::string::npos) {
            raw.erase(hash);
        }
        SourceLine line{path, number, {}, {}};
        std::istringstream words(raw);
        for (std::string w; words >> w;) {
            line.words.push_back(w);
        }
        if (line.words.empty()) {
            continue;
        }
        // Needs the words filled first; runs of blanks inside the line become one.
        line.text = line.rest(0);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace quelp
