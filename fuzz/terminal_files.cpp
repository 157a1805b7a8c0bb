// Fuzz target: the two files of the terminals' keys, as the kiosk and the tools read them: a
// terminal's key list (no key in it, only slow hashes) and the organisers' enrolment of the
// terminals' signing keys. What is read is written again as it was read; a refusal names its
// line, or says what the whole file lacks. The input: a byte whose lowest bit says which file,
// then its text.
#include <cstring>

#include "formats/data_file.h"
#include "formats/signed_ballot.h"
#include "formats/terminal_list.h"
#include "fuzz/harness.h"

namespace {

constexpr const char* ENROLLED = "enrolled.txt";
constexpr const char* TERMINAL_KEYS = "terminal-keys.txt";

// "FILE:N: what" for a line of the text that holds more than nothing (the first, the magic, may
// hold nothing), or one of `whole`, what a whole file may lack.
void check_refused(const char* file, const std::string& text,
                   std::initializer_list<const char*> whole) {
    const std::string error = data_error();
    const std::string head = std::string(file) + ":";
    FUZZ_CHECK_MSG(error.rfind(head, 0) == 0, error);
    if (error.size() > head.size() && error[head.size()] == ' ') {
        bool known = false;
        for (const char* what : whole) {
            known = known || error.compare(head.size() + 1, std::strlen(what), what) == 0;
        }
        FUZZ_CHECK_MSG(known, error);
        return;
    }
    size_t number = 0;
    const std::string line = named_line(error, head, text, &number);
    FUZZ_CHECK_MSG(number == 1 || !line.empty(), error);
}

void check_enrolment(const std::string& text) {
    put_file(ENROLLED, text);
    ENROLMENT read;
    if (read_enrolment(ENROLLED, &read) != 0) {
        if (text.empty()) {
            FUZZ_CHECK_MSG(std::string(data_error()) == "enrolled.txt:1: no enrolment of terminals",
                           data_error());
        } else {
            check_refused(ENROLLED, text, {});
        }
        return;
    }
    for (const auto& [name, key] : read.keys) {
        FUZZ_CHECK(!name.empty() && name.find('\n') == std::string::npos);
    }
    put_file(ENROLLED, enrolment_text(read));
    ENROLMENT again;
    FUZZ_CHECK_MSG(read_enrolment(ENROLLED, &again) == 0, data_error());
    FUZZ_CHECK(again.keys == read.keys && again.left_out == read.left_out);
}

bool same_list(const TERMINAL_LIST& a, const TERMINAL_LIST& b) {
    if (a.title != b.title || a.key_length != b.key_length || a.keys != b.keys ||
        a.cost.passes != b.cost.passes || a.cost.memory != b.cost.memory || a.salt != b.salt ||
        a.entries.size() != b.entries.size()) {
        return false;
    }
    for (size_t i = 0; i < a.entries.size(); ++i) {
        if (a.entries[i].index != b.entries[i].index ||
            a.entries[i].sealed != b.entries[i].sealed) {
            return false;
        }
    }
    return true;
}

void check_terminal_list(const std::string& text) {
    put_file(TERMINAL_KEYS, text);
    TERMINAL_LIST read;
    if (read_terminal_list(TERMINAL_KEYS, &read) != 0) {
        check_refused(TERMINAL_KEYS, text,
                      {"no argon2id line", "a key list in clear", "no terminal's key list"});
        return;
    }
    for (size_t i = 1; i < read.entries.size(); ++i) {
        FUZZ_CHECK(read.entries[i - 1].index <= read.entries[i].index);
    }
    // A key typed on a list cheap enough to ask: found or not, nothing else happens.
    if (read.cost.passes <= 2 && read.cost.memory <= 64 * 1024) {
        terminal_key(read, read.title);
    }
    put_file(TERMINAL_KEYS, terminal_list_text(read));
    TERMINAL_LIST again;
    FUZZ_CHECK_MSG(read_terminal_list(TERMINAL_KEYS, &again) == 0, data_error());
    FUZZ_CHECK(same_list(again, read));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    FUZZ_INPUT in(data, size);
    const bool enrolment = in.u8() & 1;
    const Bytes rest = in.rest();
    const std::string text(rest.begin(), rest.end());
    if (enrolment) {
        check_enrolment(text);
    } else {
        check_terminal_list(text);
    }
    return 0;
}
