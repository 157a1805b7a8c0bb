// The checks that quelp-assets' text sources share: a source read strictly (the first bad line
// throws) and as check reads it (every bad line recorded, the rest read on) must agree, and
// every complaint names the file and a line of it that holds words.
#pragma once

#include <optional>
#include <string>

#include "fuzz/harness.h"
#include "tools/quelp-assets/source_text.h"

// "PATH:N: what", N a line of text that holds more than blanks and a comment.
void check_complaint(const std::string& path, const std::string& text,
                     const std::string& complaint);

// read(problems) read both ways; the strict result, or nothing when it threw. same(a, b) tells
// whether two results are alike.
template <typename T, typename Read, typename Same>
std::optional<T> read_both_ways(const std::string& path, const std::string& text, Read read,
                                Same same) {
    std::vector<std::string> problems;
    T lenient = read(&problems);
    for (const std::string& p : problems) {
        check_complaint(path, text, p);
    }
    try {
        T strict = read(nullptr);
        FUZZ_CHECK_MSG(problems.empty(), problems.front());
        FUZZ_CHECK(same(strict, lenient));
        return strict;
    } catch (const quelp::FormatError& e) {
        FUZZ_CHECK_MSG(!problems.empty() && problems.front() == e.what(), e.what());
        return std::nullopt;
    }
}

// The source that first printed reads back strictly as first: read(path) the strict read.
template <typename T, typename Read, typename Same>
void check_read_back(const T& first, const std::string& again, Read read, Same same) {
    const std::string path = "again.txt";
    put_file(path, again);
    try {
        FUZZ_CHECK_MSG(same(read(path), first), again);
    } catch (const quelp::FormatError& e) {
        FUZZ_CHECK_MSG(false, std::string(e.what()) + "\n" + again);
    }
}
