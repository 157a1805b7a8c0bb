// The editable text sources of the demo set (compos.txt, materials.txt, layout.txt) share one
// shape: words on lines, '#' starts a comment, and every complaint names FILE:LINE.
#pragma once

#include <string>
#include <vector>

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

} // namespace quelp
