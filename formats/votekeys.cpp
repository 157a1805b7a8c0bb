// Key lists, key hashes and list checksums, through libsodium: its generic hash (BLAKE2b,
// keyed by the party's secret) and the operating system's secure random source.
#include "formats/votekeys.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sodium.h>
#include <string_view>

#include "formats/data_file.h"

namespace {

// Turns the text of a key list into normalised keys and back, and turns keys into the hashes that
// name ballots. A list is read in two passes over the same bytes, the first for the title and the
// secret, the second handing out the keys, so the secret is known before the first key arrives.
// Reading, look-up and hashing all go through normal_key, which is why a key as typed, as printed
// and as listed meets the same ballot. The code that hashes or draws random bytes calls sodium_up
// first.
constexpr size_t MAX_KEY_LIST_BYTES = size_t(64) << 20;
// The key of the hash for lists without a secret of their own.
constexpr char FIXED_KEY[] = "quelp votekey ballots, no party secret given";

bool sodium_up() {
    // sodium_init gives 1 when the library was already set up, so only a negative result is a
    // failure. The static keeps the first answer for later calls.
    static const bool up = sodium_init() >= 0;
    return up;
}

std::string trimmed(const std::string& line) {
    // Trimming '\r' lets a list with CRLF line ends read like any other. A blank line has no first
    // character to find and becomes an empty string.
    size_t a = line.find_first_not_of(" \t\r");
    size_t b = line.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : line.substr(a, b - a + 1);
}

// Exactly 64 hex digits, either case: the parse has to reach the end, or junk follows them.
bool parse_secret(const std::string& text, PARTY_SECRET* secret) {
    size_t length = 0;
    const char* end = nullptr;
    // With no characters to ignore, sodium_hex2bin stops at the first one that is not a hex digit,
    // so its success alone does not prove that the whole text was read.
    return text.size() == 2 * secret->size() &&
           sodium_hex2bin(secret->data(), secret->size(), text.data(), text.size(), nullptr,
                          &length, &end) == 0 &&
           end == text.data() + text.size() && length == secret->size();
}

// key_list_text's first line, and the title it holds.
constexpr char TITLE_START[] = "# votekeys for ";
constexpr char TITLE_END[] = ": one key a line";

std::string title_in(const std::string& line) {
    // The last occurrence is taken, so a title may itself contain these words. "# votekeys for
    // Spring Hall: one key a line; case..." gives "Spring Hall".
    size_t end = line.rfind(TITLE_END);
    size_t start = sizeof TITLE_START - 1;
    if (line.rfind(TITLE_START, 0) != 0 || end == std::string::npos || end < start) {
        return "";
    }
    return line.substr(start, end - start);
}

std::string line_at(const char* fname, int number) {
    return std::string(fname) + ":" + std::to_string(number);
}

} // namespace

char normal_key_char(char typed) {
    // Upper case as toupper has it in the C locale, without its call for each of a million keys.
    return typed == ' ' || typed == '-' || typed == '\t' ? 0
           : typed >= 'a' && typed <= 'z'                ? char(typed - 'a' + 'A')
                                                         : typed;
}

std::string normal_key(const std::string& typed) {
    std::string key;
    key.reserve(typed.size());
    for (char c : typed) {
        // Zero means "leave out", so a zero byte in the input is dropped too, and a normal key
        // never holds one. key_look relies on that.
        if (char normal = normal_key_char(c)) {
            key += normal;
        }
    }
    return key;
}

std::string key_look(const std::string& typed) {
    // Each look-alike as the first of its group.
    static constexpr const char* LOOK_ALIKES[] = {"O0", "I1L", "Z2", "S5", "G6", "B8", "UV"};
    std::string look = normal_key(typed);
    for (char& c : look) {
        for (const char* group : LOOK_ALIKES) {
            // strchr would also match the zero that ends a group, but normal_key lets no zero
            // through. No character stands in two groups, so a replaced one is not changed again:
            // "0l2-5" becomes "0L25", then "OIZS".
            if (std::strchr(group, c)) {
                c = group[0];
            }
        }
    }
    return look;
}

std::string listed_key(const KEY_LIST& list, const std::string& typed) {
    std::string key = normal_key(typed);
    // The exact match goes first, so a key typed correctly is found even when another in the list
    // reads like it.
    if (std::find(list.keys.begin(), list.keys.end(), key) != list.keys.end()) {
        return key;
    }
    std::string look = key_look(key), found;
    for (const std::string& k : list.keys) {
        if (key_look(k) == look) {
            // A second key that reads alike makes the slip ambiguous, and no key is better than
            // another voter's.
            if (!found.empty()) {
                return "";
            }
            found = k;
        }
    }
    return found;
}

std::string printed_key(const std::string& key) {
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        // The dash goes before a group, never before the first or after the last: ten characters
        // get a single one, ahead of index 5.
        if (i && i % VOTEKEY_GROUP == 0) {
            out += '-';
        }
        out += key[i];
    }
    return out;
}

namespace {

// Each line of the list, trimmed, with its number, until `visit` returns false.
template <class VISIT> void each_line(const std::vector<uint8_t>& bytes, VISIT visit) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = 0;
    // An empty file gives no lines, and a final newline does not add an empty one after it.
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!visit(trimmed(std::string(line)), number)) {
            return;
        }
    }
}

bool is_secret_line(const std::string& line) {
    return line.rfind("# secret", 0) == 0;
}

bool is_key_line(const std::string& line) {
    return !line.empty() && line[0] != '#';
}

} // namespace

// When the file cannot be read, *list stays as it was. On a later error, the keys before the wrong
// line have already gone to the callback, so the caller must discard what it gathered.
int scan_key_list(const char* fname, KEY_LIST* list,
                  const std::function<bool(const std::string& key)>& key) {
    std::vector<uint8_t> bytes;
    if (read_data_file(fname, &bytes, MAX_KEY_LIST_BYTES) != 0) {
        return -1;
    }
    *list = KEY_LIST{};
    // First the secret, which may stand after the keys, and the first line that is wrong.
    int wrong = 0;
    std::string why;
    each_line(bytes, [&](const std::string& line, int number) {
        if (number == 1) {
            list->title = title_in(line);
        }
        if (is_secret_line(line)) {
            // has_secret is tested first, so a second secret line never overwrites the first
            // secret. The 8 is the length of "# secret".
            if (list->has_secret || !parse_secret(trimmed(line.substr(8)), &list->secret)) {
                why = list->has_secret ? "a second secret line" : "a secret is 64 hex digits";
                wrong = number;
                return false;
            }
            list->has_secret = true;
        } else if (is_key_line(line) && normal_key(line).empty()) {
            why = "a key of dashes alone";
            wrong = number;
            return false;
        }
        return true;
    });
    // Then the keys before that line, unless one of them is listed twice.
    each_line(bytes, [&](const std::string& line, int number) {
        if (wrong && number >= wrong) {
            return false;
        }
        if (is_secret_line(line) || !is_key_line(line) || key(normal_key(line))) {
            return true;
        }
        why = "the key " + printed_key(normal_key(line)) + " is listed twice";
        wrong = number;
        return false;
    });
    return wrong ? data_failure(line_at(fname, wrong).c_str(), why) : 0;
}

int read_key_list(const char* fname, KEY_LIST* list) {
    std::set<std::string> seen;
    // Appending to list->keys from the callback works because scan_key_list clears *list before it
    // hands out the first key.
    return scan_key_list(fname, list, [&](const std::string& key) {
        if (!seen.insert(key).second) {
            return false;
        }
        list->keys.push_back(key);
        return true;
    });
}

std::string key_list_text(const KEY_LIST& list, const std::string& title) {
    // title_in reads this line back, so the two must change together. Without a title the line
    // starts "# votekeys:", which title_in takes as none.
    std::string out = (title.empty() ? std::string("# votekeys") : TITLE_START + title) +
                      TITLE_END + "; case, spaces and dashes do not count\n";
    if (list.has_secret) {
        out += "# secret " + hex(list.secret.data(), list.secret.size()) + "\n";
    }
    for (const std::string& key : list.keys) {
        out += printed_key(key) + "\n";
    }
    return out;
}

KEY_LIST make_key_list(int n) {
    KEY_LIST list;
    // A failed start of libsodium returns a list with neither keys nor secret; has_secret tells it
    // from a list made for n = 0.
    if (!sodium_up()) {
        return list;
    }
    randombytes_buf(list.secret.data(), list.secret.size());
    list.has_secret = true;
    std::set<std::string> seen; // by their looks
    const uint32_t letters = uint32_t(std::strlen(VOTEKEY_ALPHABET));
    while (int(list.keys.size()) < n) {
        std::string key;
        for (int i = 0; i < VOTEKEY_LENGTH; ++i) {
            // randombytes_uniform draws each of the 31 letters equally often, which a plain
            // remainder of a random number would not.
            key += VOTEKEY_ALPHABET[randombytes_uniform(letters)];
        }
        // The alphabet still holds pairs such as 2 and Z or U and V, so keys are compared by look;
        // one that reads like an earlier key is drawn again.
        if (seen.insert(key_look(key)).second) {
            list.keys.push_back(key);
        }
    }
    return list;
}

KEY_HASHER::KEY_HASHER(const KEY_LIST& list) : state_{} {
    static_assert(sizeof(crypto_generichash_state) <= sizeof state_);
    sodium_up();
    // Changing FIXED_KEY would rename every ballot of a list without a secret. Its size below
    // leaves out the terminating zero.
    const uint8_t* secret =
        list.has_secret ? list.secret.data() : reinterpret_cast<const uint8_t*>(FIXED_KEY);
    size_t secret_size = list.has_secret ? list.secret.size() : sizeof FIXED_KEY - 1;
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), secret,
                            secret_size, sizeof(KEY_HASH));
}

KEY_HASH KEY_HASHER::operator()(const std::string& key) const {
    KEY_HASH hash{};
    const std::string k = normal_key(key);
    crypto_generichash_state state;
    // Finishing a hash uses up its state, so each key works on a copy and the keyed start in
    // state_ serves any number of keys.
    std::memcpy(&state, state_.data(), sizeof state);
    crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(k.data()), k.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

KEY_HASH key_hash(const KEY_LIST& list, const std::string& key) {
    return KEY_HASHER(list)(key);
}

std::string hex(const uint8_t* bytes, size_t count) {
    // sodium_bin2hex needs room for two digits a byte and a closing zero: 16 bytes take 33
    // characters, of which 32 remain.
    std::string out(2 * count + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, count);
    out.pop_back(); // the zero byte that ends its string
    return out;
}

std::string ballot_name(const KEY_HASH& hash) {
    return hex(hash.data(), hash.size()) + ".vte";
}

// The hash's shortest output is 16 bytes; the record keeps the first 8.
std::array<uint8_t, 8> list_checksum(const std::vector<uint8_t>& compo_file) {
    uint8_t full[crypto_generichash_BYTES_MIN];
    sodium_up();
    // No key goes in, so the same list file has the same checksum whatever the party's secret.
    crypto_generichash(full, sizeof full, compo_file.data(), compo_file.size(), nullptr, 0);
    std::array<uint8_t, 8> sum;
    std::memcpy(sum.data(), full, sum.size());
    return sum;
}
