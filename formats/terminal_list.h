// A terminal's key list, which holds no key: each key of the party's list only as a slow,
// salted hash (Argon2id, libsodium's crypto_pwhash) of its look (key_look), with one salt for
// the whole list. The terminal hashes a typed key's look the same way: the first bytes of the
// result find the key's entry, the rest opens what is sealed there (crypto_secretbox): the
// key's hash, which names its ballot. Keys that read alike share an entry, each with a tag of
// its exact form, so that a typed key stands for the key listed_key finds in the clear list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/votekeys.h"

// What one hash costs: passes over the memory, and the memory in bytes.
struct PWHASH_COST {
    uint64_t passes;
    size_t memory;
};
// About 50 ms of one core of a current PC, so that a slower terminal still checks a typed key
// within about 100 ms, and each guess of an offline attack on the list costs the same.
constexpr PWHASH_COST TERMINAL_COST{2, size_t(64) << 20};

struct TERMINAL_ENTRY {
    std::array<uint8_t, 8> index{};
    std::vector<uint8_t> sealed;
};
struct TERMINAL_LIST {
    std::string title;               // the party's, as in the clear list
    int key_length = VOTEKEY_LENGTH; // the length most keys have, for the key screen's places
    size_t keys = 0;
    PWHASH_COST cost = TERMINAL_COST;
    std::array<uint8_t, 16> salt{};
    std::vector<TERMINAL_ENTRY> entries; // by index
};

// The terminal's list of a clear list, its salt new from the secure random source; the hashes
// on `threads` threads (0: one a processor).
TERMINAL_LIST make_terminal_list(const KEY_LIST& list, PWHASH_COST cost = TERMINAL_COST,
                                 unsigned threads = 0);
std::string terminal_list_text(const TERMINAL_LIST& list);
// 0, or -1 with data_error() naming the file and line; a key list in clear is refused with the
// command that makes the terminal's list of it.
int read_terminal_list(const char* fname, TERMINAL_LIST* list);
// The hash of the listed key that typed stands for, as listed_key finds it in the clear list;
// nullopt for none. One slow hash.
std::optional<KEY_HASH> terminal_key(const TERMINAL_LIST& list, const std::string& typed);
