// The editable text sources of the demo set (compos.txt, materials.txt, layout.txt) share one
// shape: words on lines, '#' starts a comment, and every complaint names FILE:LINE.
#pragma once

#include <string>
#include <vector>

#include "tools/common/files.h"

namespace quelp {

struct SourceLine {
    std::string path;
    int number = 0;
    std::string text; // without its comment and outer blanks
    std::vector<std::string> words;

    [[noreturn]] void fail(const std::string& what) const;
    // Word i as an integer within lo..hi; what names the field in the complaint.
    int integer(size_t i, int lo, int hi, const char* what) const;
    float real(size_t i, float lo, float hi, const char* what) const;
    // Words from i to the end, joined by single blanks: the free text of a line.
    std::string rest(size_t i) const;
    void need_words(size_t count, const char* form) const;
};

// Every line that holds more than blanks and a comment.
std::vector<SourceLine> read_source(const std::string& path);

// Where a reader's complaints go: null ends the read at the first (FormatError); a list
// records each bad line and the read goes on with the next, so check says them all at once.
using Problems = std::vector<std::string>*;

// each(line) for every line, with its complaint recorded in problems when they are kept.
template <typename Each>
void for_each_line(const std::vector<SourceLine>& lines, Problems problems, Each each) {
    for (const SourceLine& l : lines) {
        try {
            each(l);
        } catch (const FormatError& e) {
            if (!problems) {
                throw;
            }
            problems->push_back(e.what());
        }
    }
}

} // namespace quelp
