// The terminal's key list made from the clear one, written, read, and asked for a typed key.
#include "formats/terminal_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <sodium.h>
#include <string_view>
#include <thread>

#include "formats/data_file.h"

namespace {

// Groups the keys of a clear list by look, puts each look through one slow hash, and seals the
// group's key hashes under part of the result. Writing and reading carry the entries as lines of
// text, together with the salt and cost, which a lookup needs unchanged to arrive at the same hash
// from a typed key. Making and reading both end by sorting the entries by index, since the lookup
// finds them by binary search.
constexpr char MAGIC[] = "quelp-terminal-keys 1";
// An entry of one key takes 114 bytes of text (16 digits, a space, 96 digits, a newline), so this
// leaves room for over 580,000 of them.
constexpr size_t MAX_LIST_BYTES = size_t(64) << 20;
constexpr size_t TAG_BYTES = 16;
constexpr size_t PAIR_BYTES = TAG_BYTES + sizeof(KEY_HASH);

// What one hash of a look gives: the entry's index, the key that seals it, the key of the tags.
struct LOOK_HASH {
    std::array<uint8_t, 8> index;
    std::array<uint8_t, crypto_secretbox_KEYBYTES> box;
    std::array<uint8_t, 32> tag;
};
// The hash is written over the struct as raw bytes, so there must be no padding: 8 + 32 + 32 = 72.
static_assert(sizeof(LOOK_HASH) == 72);

// The static is initialised once even when several threads arrive together, as the workers of
// make_terminal_list may through hash_look.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

LOOK_HASH hash_look(const std::string& look, const TERMINAL_LIST& list) {
    LOOK_HASH out{};
    sodium_ready();
    if (crypto_pwhash(reinterpret_cast<uint8_t*>(&out), sizeof out, look.data(), look.size(),
                      list.salt.data(), list.cost.passes, list.cost.memory,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        out = LOOK_HASH{}; // out of memory: finds no entry
    }
    return out;
}

// A keyed hash of the key's exact form. The key must come in its normal form on both sides: the
// list's keys are held so, and terminal_key normalises what was typed.
std::array<uint8_t, TAG_BYTES> tag_of(const std::string& key, const LOOK_HASH& hash) {
    std::array<uint8_t, TAG_BYTES> tag;
    crypto_generichash(tag.data(), tag.size(), reinterpret_cast<const uint8_t*>(key.data()),
                       key.size(), hash.tag.data(), hash.tag.size());
    return tag;
}

// The one nonce: each entry is sealed under a key of its own, used once.
const uint8_t* zero_nonce() {
    static const std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    return nonce.data();
}

// One entry: a tag and a key hash for every key of the group, sealed.
TERMINAL_ENTRY entry_of(const std::vector<std::string>& keys, const KEY_HASHER& key_hash,
                        const LOOK_HASH& hash) {
    std::vector<uint8_t> pairs;
    for (const std::string& key : keys) {
        const auto tag = tag_of(key, hash);
        const KEY_HASH named = key_hash(key);
        pairs.insert(pairs.end(), tag.begin(), tag.end());
        pairs.insert(pairs.end(), named.begin(), named.end());
    }
    TERMINAL_ENTRY entry;
    entry.index = hash.index;
    // The sealed bytes are the authentication code, then 32 bytes a key: 48 for a group of one, 80
    // for two. parse_entry checks for just these sizes.
    entry.sealed.resize(crypto_secretbox_MACBYTES + pairs.size());
    crypto_secretbox_easy(entry.sealed.data(), pairs.data(), pairs.size(), zero_nonce(),
                          hash.box.data());
    return entry;
}

// Compares the index alone, so that a probe with nothing sealed matches each entry of its index.
bool by_index(const TERMINAL_ENTRY& a, const TERMINAL_ENTRY& b) {
    return a.index < b.index;
}

// The title on one line: a control character as a space, so that it reads back as written.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and
        // turning into spaces where char is signed.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

int usual_length(const KEY_LIST& list) {
    std::map<size_t, int> lengths;
    for (const std::string& key : list.keys) {
        lengths[key.size()]++;
    }
    // On a tie the first maximum wins, which is the shortest length as the map is in ascending
    // order: two keys of 8 and two of 10 give 8. An empty list falls back to VOTEKEY_LENGTH.
    auto most = std::max_element(lengths.begin(), lengths.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == lengths.end() ? VOTEKEY_LENGTH : int(most->first);
}

} // namespace

TERMINAL_LIST make_terminal_list(const KEY_LIST& list, PWHASH_COST cost, unsigned threads) {
    TERMINAL_LIST out;
    out.title = list.title;
    out.key_length = usual_length(list);
    out.keys = list.keys.size();
    out.cost = cost;
    sodium_ready();
    // The salt must be set before the workers start, since each hash reads it from out.
    randombytes_buf(out.salt.data(), out.salt.size());
    std::map<std::string, std::vector<std::string>> groups; // by look
    for (const std::string& key : list.keys) {
        groups[key_look(key)].push_back(key);
    }
    // Pointers into the map give the workers access by number. They hold as long as groups is left
    // unchanged.
    std::vector<const std::pair<const std::string, std::vector<std::string>>*> todo;
    for (const auto& group : groups) {
        todo.push_back(&group);
    }
    // Sized before the threads start, so that each worker writes an element of its own and the
    // vector never moves under them.
    out.entries.resize(todo.size());
    const KEY_HASHER key_hash(list);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each index to one worker, so no lock is needed, and a slow
        // group holds up only the thread that took it.
        for (size_t i = next++; i < todo.size(); i = next++) {
            out.entries[i] = entry_of(todo[i]->second, key_hash, hash_look(todo[i]->first, out));
        }
    };
    // hardware_concurrency may give 0 when the count is unknown, hence the minimum of one.
    threads = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread works too: 8 threads for 3 groups start 2 here.
    // With no groups none starts, and work returns at once.
    for (unsigned t = 1; t < std::min<size_t>(threads, todo.size()); ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    // The workers filled the entries in the order of the looks, which says nothing of the order of
    // their indexes.
    std::sort(out.entries.begin(), out.entries.end(), by_index);
    return out;
}

std::string terminal_list_text(const TERMINAL_LIST& list) {
    std::string out = std::string(MAGIC) + "\n";
    out += "# no key in it: each only as a slow, salted hash. Made by quelp-assets terminal-list\n";
    out += "title " + one_line(list.title) + "\n";
    out += "length " + std::to_string(list.key_length) + "\n";
    out += "keys " + std::to_string(list.keys) + "\n";
    out += "argon2id " + std::to_string(list.cost.passes) + " " + std::to_string(list.cost.memory) +
           " " + hex(list.salt.data(), list.salt.size()) + "\n";
    for (const TERMINAL_ENTRY& e : list.entries) {
        out += hex(e.index.data(), e.index.size()) + " " + hex(e.sealed.data(), e.sealed.size()) +
               "\n";
    }
    return out;
}

namespace {

bool parse_hex_bytes(std::string_view text, uint8_t* bytes, size_t size) {
    size_t length = 0;
    const char* end = nullptr;
    // Without a set of characters to ignore, sodium_hex2bin stops at the first one that is no hex
    // digit and can still report success, so the end and the length are checked as well.
    return text.size() == 2 * size &&
           sodium_hex2bin(bytes, size, text.data(), text.size(), nullptr, &length, &end) == 0 &&
           end == text.data() + text.size() && length == size;
}

bool parse_number(std::string_view text, uint64_t* value, uint64_t most) {
    // Nineteen digits come to at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow before it is compared with the limit.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + uint64_t(c - '0');
    }
    *value = v;
    return v <= most;
}

// "argon2id PASSES MEMORY SALT", within what libsodium takes.
bool parse_cost(std::string_view text, TERMINAL_LIST* list) {
    // The salt is all that follows the second space, so a further field makes it too long and the
    // line is refused.
    const size_t a = text.find(' '), b = text.find(' ', a + 1);
    uint64_t passes = 0, memory = 0;
    if (a == std::string_view::npos || b == std::string_view::npos ||
        !parse_number(text.substr(0, a), &passes, crypto_pwhash_OPSLIMIT_MAX) ||
        !parse_number(text.substr(a + 1, b - a - 1), &memory, size_t(4) << 30) ||
        passes < crypto_pwhash_OPSLIMIT_MIN || memory < crypto_pwhash_MEMLIMIT_MIN ||
        !parse_hex_bytes(text.substr(b + 1), list->salt.data(), list->salt.size())) {
        return false;
    }
    list->cost = {passes, size_t(memory)};
    return true;
}

bool parse_entry(std::string_view line, TERMINAL_ENTRY* entry) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    const std::string_view sealed = line.substr(space + 1);
    // Halving drops an odd digit, which the last check then catches: 97 digits give 48 bytes, and
    // 48 bytes need 96 digits.
    const size_t size = sealed.size() / 2;
    // The minimum is tested first, so that the subtraction after it cannot wrap. An entry that
    // passes holds at least one whole pair, and terminal_key relies on this when it takes off the
    // authentication code and divides.
    if (size < crypto_secretbox_MACBYTES + PAIR_BYTES ||
        (size - crypto_secretbox_MACBYTES) % PAIR_BYTES != 0 ||
        !parse_hex_bytes(line.substr(0, space), entry->index.data(), entry->index.size())) {
        return false;
    }
    entry->sealed.resize(size);
    return parse_hex_bytes(sealed, entry->sealed.data(), size);
}

// One line after the first; the reason it is wrong, or empty.
std::string list_line(std::string_view line, TERMINAL_LIST* list, bool* costed) {
    uint64_t n = 0;
    if (line.empty() || line[0] == '#') {
        return "";
    }
    if (line.substr(0, 6) == "title ") {
        list->title = one_line(line.substr(6));
    } else if (line.substr(0, 7) == "length ") {
        if (!parse_number(line.substr(7), &n, 64) || n == 0) {
            return "length: a key's usual length, 1 to 64";
        }
        list->key_length = int(n);
    } else if (line.substr(0, 5) == "keys ") {
        if (!parse_number(line.substr(5), &n, uint64_t(1) << 32)) {
            return "keys: a count expected";
        }
        list->keys = size_t(n);
    } else if (line.substr(0, 9) == "argon2id ") {
        if (!parse_cost(line.substr(9), list)) {
            return "argon2id PASSES MEMORY SALT expected";
        }
        *costed = true;
    } else {
        TERMINAL_ENTRY entry;
        if (!parse_entry(line, &entry)) {
            return "an entry is 16 hex digits, a space and the sealed hashes in hex";
        }
        list->entries.push_back(std::move(entry));
    }
    return "";
}

// What to say of a file that is no terminal's list: a clear list is named as one.
int no_terminal_list(const char* fname) {
    // The file is read again as a clear list just to choose the message. It must yield at least
    // one key to be called one.
    KEY_LIST clear;
    if (read_key_list(fname, &clear) == 0 && !clear.keys.empty()) {
        return data_failure(fname,
                            "a key list in clear, which a terminal never holds; give it the "
                            "terminal's list, made on the organisers' machine with: quelp-assets "
                            "terminal-list " +
                                std::string(fname) + " terminal-keys.txt");
    }
    return data_failure(fname, "no terminal's key list (quelp-assets terminal-list makes one from "
                               "the party's key list)");
}

} // namespace

int read_terminal_list(const char* fname, TERMINAL_LIST* list) {
    std::vector<uint8_t> bytes;
    if (read_data_file(fname, &bytes, MAX_LIST_BYTES) != 0) {
        return -1;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // sizeof MAGIC counts the closing zero, which makes it the length of the text plus its
    // newline: 22. The same number is where the second line starts below. Up to this check the
    // caller's list is untouched; a failure further on leaves it partly filled.
    if (text.substr(0, sizeof MAGIC) != std::string(MAGIC) + "\n") {
        return no_terminal_list(fname);
    }
    *list = TERMINAL_LIST{};
    bool costed = false;
    // The first line is already used up, so the loop's first step makes this 2 and messages count
    // lines from 1.
    int number = 1;
    for (size_t at = sizeof MAGIC; at < text.size();) {
        ++number;
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text.
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string why = list_line(line, list, &costed);
        if (!why.empty()) {
            return data_failure((std::string(fname) + ":" + std::to_string(number)).c_str(), why);
        }
    }
    // The defaults would otherwise stand in for the cost and salt, and typed keys would be hashed
    // differently from the list's.
    if (!costed) {
        return data_failure(fname, "no argon2id line: the list's cost and salt");
    }
    // Entries of one index stay in the file's order, as they were written.
    std::stable_sort(list->entries.begin(), list->entries.end(), by_index);
    return 0;
}

std::optional<KEY_HASH> terminal_key(const TERMINAL_LIST& list, const std::string& typed) {
    const std::string look = key_look(typed);
    // Input of nothing but spaces or dashes ends here, before the slow hash is spent on it.
    if (look.empty()) {
        return std::nullopt;
    }
    const LOOK_HASH hash = hash_look(look, list);
    TERMINAL_ENTRY probe;
    probe.index = hash.index;
    auto [from, to] = std::equal_range(list.entries.begin(), list.entries.end(), probe, by_index);
    std::vector<uint8_t> pairs;
    for (auto e = from; e != to; ++e) {
        pairs.resize(e->sealed.size() - crypto_secretbox_MACBYTES);
        // Opening checks the authentication code, so an entry sealed under another look's hash
        // fails here instead of giving wrong bytes.
        if (crypto_secretbox_open_easy(pairs.data(), e->sealed.data(), e->sealed.size(),
                                       zero_nonce(), hash.box.data()) != 0) {
            continue; // another look's entry that shares the index
        }
        const size_t count = pairs.size() / PAIR_BYTES;
        const auto tag = tag_of(normal_key(typed), hash);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* pair = pairs.data() + i * PAIR_BYTES;
            // A key alone in its entry is accepted in any form that reads alike: with only AB0
            // listed, ABO finds it. With both listed, the tag picks the one typed. With I1 and 1I
            // listed, L1 has their look but neither tag, and finds nothing.
            if (count == 1 || std::memcmp(pair, tag.data(), TAG_BYTES) == 0) {
                KEY_HASH key;
                std::memcpy(key.data(), pair + TAG_BYTES, key.size());
                return key;
            }
        }
        return std::nullopt; // several read alike, and none is typed as such
    }
    return std::nullopt;
}
