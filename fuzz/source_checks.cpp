// The complaints of quelp-assets' source readers, checked against the text they came from.
#include "fuzz/source_checks.h"

void check_complaint(const std::string& path, const std::string& text,
                     const std::string& complaint) {
    const std::string head = path + ":";
    FUZZ_CHECK_MSG(complaint.rfind(head, 0) == 0, complaint);
    size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(complaint.substr(head.size()), &used);
    } catch (const std::exception&) {
        FUZZ_CHECK_MSG(false, complaint);
    }
    FUZZ_CHECK_MSG(complaint.compare(head.size() + used, 2, ": ") == 0, complaint);
    const std::vector<std::string> lines = lines_of(text);
    FUZZ_CHECK_MSG(number >= 1 && size_t(number) <= lines.size(), complaint);
    std::string line = lines[size_t(number) - 1];
    line = line.substr(0, line.find('#'));
    FUZZ_CHECK_MSG(line.find_first_not_of(" \t\r\v\f") != std::string::npos, complaint);
}
