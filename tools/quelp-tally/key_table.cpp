// The key table and the places: linear probing over slots that carry part of the key, so that
// a probe seldom reads keyed, and each folder and suffix kept once however many ballots share it.
#include "tools/quelp-tally/key_table.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quelp {

// A key hash is a keyed BLAKE2b hash: any bytes of it are as good as random. The first eight
// choose the slot, the next four are kept in it, so that a probe seldom reads keyed.
size_t KeyTable::start_of(const KEY_HASH& key, size_t mask) {
    // The number of slots is a power of two, so mask has all its low bits set and keeps the result
    // inside the table: 1024 slots give mask 1023.
    uint64_t h;
    std::memcpy(&h, key.data(), sizeof h);
    return size_t(h) & mask;
}

bool KeyTable::same(const KEY_HASH& a, const KEY_HASH& b) {
    uint64_t x[2], y[2];
    std::memcpy(x, a.data(), sizeof x);
    std::memcpy(y, b.data(), sizeof y);
    return x[0] == y[0] && x[1] == y[1];
}

uint64_t KeyTable::tag_of(const KEY_HASH& key) {
    uint32_t tag;
    std::memcpy(&tag, key.data() + 8, sizeof tag);
    return uint64_t(tag) << 32;
}

// Works in two steps: without entry it fetches the slot, with entry it reads that slot and fetches
// the ballot it points at. Only the first slot of a probe is looked at; a key that was pushed
// further on is merely found more slowly.
void KeyTable::prefetch(const uint8_t* key_hash, const std::vector<KeyedBallot>& keyed,
                        bool entry) const {
    if (slots_.empty()) {
        return;
    }
    KEY_HASH key;
    std::memcpy(key.data(), key_hash, key.size());
    const uint64_t* slot = &slots_[start_of(key, slots_.size() - 1)];
    if (!entry) {
        __builtin_prefetch(slot);
    } else if (*slot && (*slot & TAG_BITS) == tag_of(key)) {
        __builtin_prefetch(&keyed[uint32_t(*slot) - 1]);
    }
}

// Doubles from 1024 up to at least two slots per key, the same limit that find_or_add() keeps:
// 3000 keys take 8192 slots. A table already that large stays as it is.
void KeyTable::reserve(size_t keys, const std::vector<KeyedBallot>& keyed) {
    size_t slots = 1024;
    while (slots < 2 * keys) {
        slots *= 2;
    }
    if (slots > slots_.size()) {
        grow(slots, keyed);
    }
}

// Probes slot by slot, wrapping at the end. The walk ends because at least half the slots are
// empty, and the first empty one shows the key is absent, as adding it would have used that slot.
uint32_t KeyTable::find(const KEY_HASH& key, const std::vector<KeyedBallot>& keyed) const {
    if (slots_.empty()) {
        return UINT32_MAX;
    }
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = tag_of(key);
    for (size_t at = start_of(key, mask);; at = (at + 1) & mask) {
        const uint64_t s = slots_[at];
        if (!s) {
            return UINT32_MAX;
        }
        const uint32_t index = uint32_t(s) - 1;
        if ((s & TAG_BITS) == tag && same(keyed[index].key, key)) {
            return index;
        }
    }
}

// Returns the index already held for the key, or the given index if the key is new. keyed[index]
// must hold the key before a later call probes or grows the table.
uint32_t KeyTable::find_or_add(const KEY_HASH& key, uint32_t index,
                               const std::vector<KeyedBallot>& keyed) {
    // The 512th key still fits 1024 slots, the 513th doubles them. An empty table gets its first
    // 1024 here, before anything indexes it.
    if (2 * (used_ + 1) > slots_.size()) {
        grow(std::max<size_t>(1024, 2 * slots_.size()), keyed);
    }
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = tag_of(key);
    for (size_t at = start_of(key, mask);; at = (at + 1) & mask) {
        const uint64_t s = slots_[at];
        if (!s) {
            // One is added so that index 0 with a zero tag does not look like an empty slot.
            slots_[at] = tag | (index + 1);
            ++used_;
            return index;
        }
        const uint32_t found = uint32_t(s) - 1;
        if ((s & TAG_BITS) == tag && same(keyed[found].key, key)) {
            return found;
        }
    }
}

// A slot keeps only part of the hash, so its new place is worked out from keyed, which must still
// hold each key at its index. The keys are distinct, so the first empty slot is taken without
// comparing.
void KeyTable::grow(size_t slots, const std::vector<KeyedBallot>& keyed) {
    std::vector<uint64_t> table(slots, 0);
    const size_t mask = slots - 1;
    for (uint64_t s : slots_) {
        if (s) {
            size_t at = start_of(keyed[uint32_t(s) - 1].key, mask);
            while (table[at]) {
                at = (at + 1) & mask;
            }
            table[at] = s;
        }
    }
    slots_.swap(table);
}

namespace {

// Set in a place's name when the file name begins with the key's digits; the other 31 bits are an
// offset into names_.
constexpr uint32_t KEY_NAMED = 1u << 31;
constexpr size_t KEY_DIGITS = 2 * sizeof(KEY_HASH);

// The hash as ballot_name() spells it, without making a string.
std::array<char, KEY_DIGITS + 1> key_digits(const KEY_HASH& key) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::array<char, KEY_DIGITS + 1> out{};
    for (size_t i = 0; i < key.size(); ++i) {
        out[2 * i] = DIGITS[key[i] >> 4];
        out[2 * i + 1] = DIGITS[key[i] & 15];
    }
    return out;
}

} // namespace

// Gives an offset and not a pointer, since names_ may move as it grows. The zero byte is where
// path_of() stops reading.
uint32_t BallotPlaces::text_at(std::string_view text) {
    const uint32_t at = uint32_t(names_.size());
    names_ += text;
    names_ += '\0';
    return at;
}

uint32_t BallotPlaces::folder_number(std::string_view folder) {
    if (folders_.empty()) {
        folders_.emplace_back();
    }
    if (folders_[last_folder_] == folder) {
        return last_folder_;
    }
    auto it = folder_numbers_.find(folder);
    if (it == folder_numbers_.end()) {
        it = folder_numbers_.emplace(std::string(folder), uint32_t(folders_.size())).first;
        folders_.emplace_back(folder);
    }
    last_folder_ = it->second;
    return last_folder_;
}

BallotPlace BallotPlaces::place_of(const std::string& path, const KEY_HASH& key) {
    const size_t cut = path.rfind('/') + 1; // 0 without a folder
    const std::string_view name = std::string_view(path).substr(cut);
    BallotPlace place{folder_number(std::string_view(path).substr(0, cut)), 0};
    if (name.size() >= KEY_DIGITS && name.substr(0, KEY_DIGITS) == key_digits(key).data()) {
        const std::string_view suffix = name.substr(KEY_DIGITS);
        auto it = suffixes_.find(suffix);
        // Names with the same ending share one stored text: a million of them ending in .vte add
        // five bytes to names_.
        if (it == suffixes_.end()) {
            it = suffixes_.emplace(std::string(suffix), text_at(suffix)).first;
        }
        place.name = KEY_NAMED | it->second;
    } else {
        place.name = text_at(name);
    }
    return place;
}

// Undoes place_of() and needs the same key, since the digits are not stored. The folder kept its
// trailing slash, so the parts are simply joined.
std::string BallotPlaces::path_of(const BallotPlace& place, const KEY_HASH& key) const {
    std::string path = folders_.at(place.folder & KeyedBallot::FOLDER_BITS);
    if (place.name & KEY_NAMED) {
        path += key_digits(key).data();
    }
    return path + (names_.data() + (place.name & ~KEY_NAMED));
}

} // namespace quelp
