// The compact memory of the kiosk's ballots: each key's newest copy in 32 bytes, found by a
// flat table of its key hash, and the copies' places in a few bytes each, since a party may
// have a million keys and the tally must stay well within a small machine's memory.
#pragma once

#include "formats/votekeys.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quelp {

// Where a ballot file was found, in 8 bytes: its folder among those met, and its name. A
// kiosk's name (the 32 hex digits of the record's key hash, then a suffix such as ".vte")
// keeps only its suffix, which the party's many ballots share.
struct BallotPlace {
    uint32_t folder = 0;
    uint32_t name = 0; // the top bit set: the key hash's digits, then the suffix
};
class BallotPlaces {
  public:
    BallotPlace place_of(const std::string& path, const KEY_HASH& key);
    std::string path_of(const BallotPlace& place, const KEY_HASH& key) const;

  private:
    uint32_t text_at(std::string_view text); // its offset in names_, where it is added
    uint32_t folder_number(std::string_view folder);
    std::vector<std::string> folders_; // with their closing '/'; 0 is ""
    uint32_t last_folder_ = 0;         // the walk meets a folder's files one after another
    std::string names_;                // texts ending in a zero byte
    std::map<std::string, uint32_t, std::less<>> folder_numbers_, suffixes_;
};

// The newest copy met so far of one key's ballot made with the list tallied: 32 bytes, since a
// party has a million.
struct KeyedBallot {
    enum State : uint8_t { NONE, COUNTED };
    KEY_HASH key{};
    int64_t time = 0;
    BallotPlace place;
    // The place's folder number has room: the copy's state sits beside it.
    uint32_t state() const { return place.folder >> 30; }
    void set(State s) { place.folder = (place.folder & FOLDER_BITS) | uint32_t(s) << 30; }
    static constexpr uint32_t FOLDER_BITS = (1u << 30) - 1;
};

// Key hashes to their place in a vector: a flat table of 8-byte slots (the index and part of
// the key), linear probing.
class KeyTable {
  public:
    // The index stored for `key`, after storing `index` when the key is new.
    uint32_t find_or_add(const KEY_HASH& key, uint32_t index,
                         const std::vector<KeyedBallot>& keyed);
    // The index stored for `key`, or UINT32_MAX.
    uint32_t find(const KEY_HASH& key, const std::vector<KeyedBallot>& keyed) const;
    void reserve(size_t keys, const std::vector<KeyedBallot>& keyed);
    // Asks the processor for the key's slot, or with `entry` for its entry in keyed, which
    // the slot names; for a batch of keys, first all slots, then all entries.
    void prefetch(const uint8_t* key_hash, const std::vector<KeyedBallot>& keyed, bool entry) const;

  private:
    static size_t start_of(const KEY_HASH& key, size_t mask);
    static uint64_t tag_of(const KEY_HASH& key);
    static bool same(const KEY_HASH& a, const KEY_HASH& b);
    static constexpr uint64_t TAG_BITS = ~uint64_t(0) << 32;
    void grow(size_t slots, const std::vector<KeyedBallot>& keyed);
    std::vector<uint64_t> slots_; // tag | index + 1; 0 marks a free slot
    size_t used_ = 0;
};

} // namespace quelp
