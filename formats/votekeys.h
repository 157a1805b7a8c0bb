// Votekeys: one ballot per key, at a party of many visitors and terminals. A key list is plain
// text, one key a line, '#' starting a comment; a line "# secret HEX" (64 hex digits) gives the
// party's secret, which keys the hash that names a key's ballot, so that a listing of the
// ballot folder gives no key away. A list without one hashes under a fixed key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/formats.h"

// Keys that quelp makes: from an alphabet without look-alikes (no 0/O, 1/I/L), printed in
// groups of VOTEKEY_GROUP joined by dashes.
constexpr const char VOTEKEY_ALPHABET[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr int VOTEKEY_LENGTH = 10; // 31^10: about 49 bits
constexpr int VOTEKEY_GROUP = 5;

using PARTY_SECRET = std::array<uint8_t, 32>;
using KEY_HASH = std::array<uint8_t, 16>;

struct KEY_LIST {
    std::vector<std::string> keys; // normalised, in file order, each once
    PARTY_SECRET secret{};
    bool has_secret = false;
    std::string title; // the party's, as key_list_text wrote it; empty when none
};

// A key as it is compared: upper case, spaces and dashes left out ("abcde-fghjk" and
// "ABCDEFGHJK" are one key). The key hash and the list are of this form.
std::string normal_key(const std::string& typed);
// One typed character as a key holds it: upper case; 0 for one that a key leaves out (space,
// dash, tab). The key screen shows a key typed in this form.
char normal_key_char(char typed);
// A key as it reads: its normal form with every look-alike as one character (0 and O, 1, I
// and L, 2 and Z, 5 and S, 6 and G, 8 and B, U and V), so that a slip misread either way
// still finds its key.
std::string key_look(const std::string& typed);
// The key of the list that typed stands for: the one with its normal form, else the one key
// that reads alike; empty when there is none, or several read alike and none is typed as such.
std::string listed_key(const KEY_LIST& list, const std::string& typed);
// 0, or -1 with data_error() naming the file and line (a key twice, a bad secret line).
int read_key_list(const char* fname, KEY_LIST* list);
// read_key_list for a list too long to keep as text: `list` gets the secret and no keys, each
// key goes to `key` in file order, which returns false for a key it met before.
int scan_key_list(const char* fname, KEY_LIST* list,
                  const std::function<bool(const std::string& key)>& key);
// The text of a list: a comment, the secret line, then the keys as printed.
std::string key_list_text(const KEY_LIST& list, const std::string& title);
// A key as printed on a slip: "ABCDE-FGHJK".
std::string printed_key(const std::string& key);

// n new keys and a new secret from the operating system's secure random source; no two of
// them read alike.
KEY_LIST make_key_list(int n);

KEY_HASH key_hash(const KEY_LIST& list, const std::string& key);
// key_hash for the many keys of one list: the secret is taken in once, not for every key.
class KEY_HASHER {
  public:
    explicit KEY_HASHER(const KEY_LIST& list);
    KEY_HASH operator()(const std::string& key) const;

  private:
    alignas(64) std::array<uint8_t, 384> state_; // libsodium's hash state, after the secret
};
// The name of a key's ballot in the party's ballot folder: 32 hex digits and ".vte".
std::string ballot_name(const KEY_HASH& hash);
// The checksum of a competition list's bytes, as VISIT_RECORD keeps it.
std::array<uint8_t, 8> list_checksum(const std::vector<uint8_t>& compo_file);
std::string hex(const uint8_t* bytes, size_t count);
