// Fuzz target: a key list as quelp-tally and quelp-assets read it: every key once and in the
// form it is compared in, the secret as its line gives it, each key's ballot name its own, a
// slip's printed key typed back as the same key; a refusal names its line. The input is the
// list.
#include <algorithm>
#include <cctype>
#include <set>

#include "formats/data_file.h"
#include "formats/votekeys.h"
#include "fuzz/harness.h"

namespace {

constexpr const char* LIST = "keys.txt";

std::string trimmed(const std::string& line) {
    size_t a = line.find_first_not_of(" \t\r");
    return a == std::string::npos ? "" : line.substr(a, line.find_last_not_of(" \t\r") - a + 1);
}

// "keys.txt:N: what", N one of the list's lines that holds more than blanks.
void check_refused(const std::string& text) {
    const std::string error = data_error();
    FUZZ_CHECK_MSG(!trimmed(named_line(error, std::string(LIST) + ":", text)).empty(), error);
}

void check_secret(const KEY_LIST& list, const std::string& text) {
    std::string given;
    for (const std::string& line : lines_of(text)) {
        std::string t = trimmed(line);
        if (t.rfind("# secret", 0) == 0) {
            given = trimmed(t.substr(8));
        }
    }
    FUZZ_CHECK(list.has_secret == !given.empty());
    std::transform(given.begin(), given.end(), given.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    FUZZ_CHECK(!list.has_secret || hex(list.secret.data(), list.secret.size()) == given);
}

void check_keys(const KEY_LIST& list) {
    std::set<std::string> keys, names;
    for (const std::string& key : list.keys) {
        FUZZ_CHECK(!key.empty() && normal_key(key) == key);
        FUZZ_CHECK(keys.insert(key).second);
        FUZZ_CHECK(normal_key(printed_key(key)) == key);
        const std::string name = ballot_name(key_hash(list, key));
        FUZZ_CHECK(name.size() == 36 && name.substr(32) == ".vte");
        FUZZ_CHECK(names.insert(name).second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    const std::string text(reinterpret_cast<const char*>(data), size);
    put_file(LIST, text);
    KEY_LIST list;
    if (read_key_list(LIST, &list) != 0) {
        check_refused(text);
        return 0;
    }
    check_secret(list, text);
    check_keys(list);
    return 0;
}
