// Ballots with a visit record, the kiosk's: one ballot per key, the newest copy, and only
// when it was made with the competition list being tallied. Copies of a key's ballot are
// kept until the walk ends, since the newest may come last.
#include "tools/quelp-tally/tally.h"

#include <cstring>

#include "formats/rules.h"

namespace quelp {

namespace {

KEY_HASH key_of(const VISIT_RECORD& record) {
    KEY_HASH key;
    std::memcpy(key.data(), record.key_hash, key.size());
    return key;
}

// The slot of the record's key: with a key list only the listed keys have one.
KeyedBallot* slot_of(Tally& tally, const VISIT_RECORD& record) {
    KEY_HASH key = key_of(record);
    auto it = tally.key_slots.find(key);
    if (it == tally.key_slots.end()) {
        if (tally.keys_listed) {
            return nullptr;
        }
        it = tally.key_slots.emplace(key, tally.keyed.size()).first;
        tally.keyed.emplace_back();
    }
    return &tally.keyed[it->second];
}

void not_counted(Tally& tally, const std::string& path, const std::string& why) {
    tally.problems.push_back({path, why + ", not counted"});
}

// Keeps the newer of the slot's copy and this one, reporting the other; equal times keep the
// copy met first.
void keep_newest(Tally& tally, KeyedBallot& slot, const BallotRead& read, const std::string& path) {
    if (slot.path.empty() || replaces_copy(read.record->time, slot.record.time)) {
        if (!slot.path.empty()) {
            not_counted(tally, slot.path, "the same key's ballot as " + path + ", older");
        }
        slot = KeyedBallot{read.ballot, *read.record, path};
        return;
    }
    bool older = read.record->time < slot.record.time;
    not_counted(tally, path,
                "the same key's ballot as " + slot.path + (older ? ", older" : ", not newer"));
}

// The length of the UTF-8 character at `at`, 0 for a byte that starts none: no overlong
// forms, no surrogates, nothing above U+10FFFF.
size_t utf8_length(const std::string& s, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(at);
    size_t length = c < 0x80    ? 1
                    : c >= 0xf5 ? 0
                    : c >= 0xf0 ? 4
                    : c >= 0xe0 ? 3
                    : c >= 0xc2 ? 2
                                : 0;
    if (!length || at + length > s.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            return 0;
        }
    }
    unsigned char next = length > 1 ? byte(at + 1) : 0;
    if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next > 0x9f) || (c == 0xf0 && next < 0x90) ||
        (c == 0xf4 && next > 0x8f)) {
        return 0;
    }
    return length;
}

} // namespace

void expect_keys(Tally& tally, const KEY_LIST& list) {
    tally.keys_listed = list.keys.size();
    for (const std::string& key : list.keys) {
        if (tally.key_slots.emplace(key_hash(list, key), tally.keyed.size()).second) {
            tally.keyed.emplace_back();
        }
    }
}

void add_ballot(Tally& tally, const BallotRead& read, const std::string& path) {
    if (!read.record) {
        if (!tally.keys_listed) {
            return count_ballot(tally, read.ballot, path);
        }
        ++tally.files;
        return not_counted(tally, path, "no visit record, so no key of the key list");
    }
    ++tally.files;
    if (!recorded_in_time(tally, *read.record)) {
        return;
    }
    KeyedBallot* slot = slot_of(tally, *read.record);
    if (!slot) {
        return not_counted(tally, path, "made with a key that is not on the key list");
    }
    keep_newest(tally, *slot, read, path);
}

void finish_tally(Tally& tally) {
    for (KeyedBallot& slot : tally.keyed) {
        if (slot.path.empty()) {
            continue;
        }
        if (tally.list &&
            std::memcmp(slot.record.list_checksum, tally.list->data(), tally.list->size())) {
            not_counted(tally, slot.path, "made with another competition list");
            continue;
        }
        ++tally.terminals[terminal_name(slot.record)];
        tally.keys_voted += count_votes(tally, slot.ballot, slot.path);
    }
}

std::string terminal_name(const VISIT_RECORD& record) {
    std::string raw(record.terminal, strnlen(record.terminal, sizeof record.terminal));
    std::string name;
    for (size_t at = 0; at < raw.size();) {
        bool control = static_cast<unsigned char>(raw[at]) < 0x20 || raw[at] == 0x7f;
        size_t length = control ? 0 : utf8_length(raw, at);
        name += length ? raw.substr(at, length) : "?";
        at += length ? length : 1;
    }
    return name;
}

} // namespace quelp
