// The complaints of quelp-assets' source readers, checked against the text they came from.
#include "fuzz/source_checks.h"

void check_complaint(const std::string& path, const std::string& text,
                     const std::string& complaint) {
    std::string line = named_line(complaint, path + ":", text);
    line = line.substr(0, line.find('#'));
    FUZZ_CHECK_MSG(line.find_first_not_of(" \t\r\v\f") != std::string::npos, complaint);
}
