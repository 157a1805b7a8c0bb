// A job's answer field by field: a number as its eight bytes, bytes after their count.
#include "kiosk/job_answer.h"

// The bytes go in the machine's own order, which take_number copies back the same way.
void put_number(std::string* answer, int64_t number) {
    answer->append(reinterpret_cast<const char*>(&number), sizeof number);
}

void put_bytes(std::string* answer, std::string_view bytes) {
    put_number(answer, int64_t(bytes.size()));
    answer->append(bytes);
}

bool take_number(std::string_view* answer, int64_t* number) {
    if (answer->size() < sizeof *number) {
        return false;
    }
    std::memcpy(number, answer->data(), sizeof *number);
    answer->remove_prefix(sizeof *number);
    return true;
}

bool take_bytes(std::string_view* answer, std::string* bytes) {
    // Works on a copy, so a count that is read but proves bad leaves *answer where it stood.
    std::string_view rest = *answer;
    int64_t size;
    // The count is held against what is left before bytes is touched, so a cut answer fails here.
    if (!take_number(&rest, &size) || size < 0 || uint64_t(size) > rest.size()) {
        return false;
    }
    bytes->assign(rest.substr(0, size_t(size)));
    rest.remove_prefix(size_t(size));
    *answer = rest;
    return true;
}
