// Ballots with a visit record, the kiosk's: one ballot per key, its newest copy made with the
// competition list being tallied and signed by its enrolled terminal; copies of other lists are
// reported and never count. Each key's newest copy so far is counted at once; when a newer one
// comes, the older is read again and taken back, so that only a key's time and place are kept,
// never its ballot.
#include "tools/quelp-tally/tally.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include "formats/rules.h"
#include "formats/status.h"
#include "tools/quelp-tally/parallel_items.h"
#include "tools/quelp-tally/printable.h"

namespace quelp {

namespace {

KEY_HASH key_of(const VISIT_RECORD& record) {
    KEY_HASH key;
    std::memcpy(key.data(), record.key_hash, key.size());
    return key;
}

// The index of the record's key in tally.keyed: with a key list only the listed keys have
// one, UINT32_MAX for the others.
uint32_t slot_of(Tally& tally, const KEY_HASH& key) {
    if (tally.keys_listed) {
        return tally.key_slots.find(key, tally.keyed);
    }
    const uint32_t index =
        tally.key_slots.find_or_add(key, uint32_t(tally.keyed.size()), tally.keyed);
    if (index == tally.keyed.size()) {
        tally.keyed.push_back(KeyedBallot{key, 0, {}});
    }
    return index;
}

void not_counted(Tally& tally, const std::string& path, const std::string& why) {
    problem(tally, path, why + ", not counted");
}

bool same_list(const Tally& tally, const VISIT_RECORD& record) {
    return !tally.list ||
           !std::memcmp(record.list_checksum, tally.list->data(), tally.list->size());
}

// The copy that counts for `index` now, as it was counted: held, or read again from its file,
// which must still be that copy.
BallotRead counted_copy(Tally& tally, uint32_t index) {
    const KeyedBallot& slot = tally.keyed[index];
    if (!tally.from_files) {
        BallotRead read = std::move(tally.held.at(index));
        tally.held.erase(index);
        return read;
    }
    const std::string path = tally.places.path_of(slot.place, slot.key);
    BallotRead read;
    std::string why;
    const BallotFile file{AT_FDCWD, path.c_str(), path, true, false, {}};
    if (!read_ballot_file(file, read, why) || !read.record || key_of(*read.record) != slot.key ||
        read.record->time != slot.time || !same_list(tally, *read.record) ||
        seal_of(tally.enrolled, read, path) != Seal::GOOD) {
        throw FormatError(path + ": changed while the tally read it; tally again");
    }
    return read;
}

// The votes of the copy that counts for `index` taken back, and its reports dropped.
void take_back(Tally& tally, uint32_t index) {
    const BallotRead read = counted_copy(tally, index);
    tally.keys_voted -= uncount_votes(tally, read.ballot);
    --tally.terminal_counts[terminal_field(*read.record)];
    tally.deferred.erase(index);
}

void count_copy(Tally& tally, uint32_t index, const BallotRead& read, const std::string& path) {
    std::vector<Problem> reports;
    tally.keys_voted += count_votes(tally, read.ballot, path, &reports);
    ++tally.terminal_counts[terminal_field(*read.record)];
    for (Problem& p : reports) {
        tally.deferred.emplace(index, std::move(p));
    }
    if (!tally.from_files) {
        tally.held[index] = read;
    }
}

// Makes this copy of the list tallied the key's newest, reporting the one it replaces; equal
// times keep the copy met first. A copy of another list never counts, however new, so that it
// buries no copy that does.
void keep_newest(Tally& tally, uint32_t index, const BallotRead& read, const std::string& path) {
    KeyedBallot& slot = tally.keyed[index];
    const VISIT_RECORD& record = *read.record;
    if (!same_list(tally, record)) {
        return not_counted(tally, path, "made with another competition list");
    }
    if (slot.state() != KeyedBallot::NONE && !replaces_copy(record.time, slot.time)) {
        const std::string newer = tally.places.path_of(slot.place, slot.key);
        not_counted(tally, path,
                    "the same key's ballot as " + newer +
                        (record.time < slot.time ? ", older" : ", not newer"));
        return;
    }
    if (slot.state() == KeyedBallot::COUNTED) {
        not_counted(tally, tally.places.path_of(slot.place, slot.key),
                    "the same key's ballot as " + path + ", older");
        take_back(tally, index);
    }
    slot.time = record.time;
    slot.place = tally.places.place_of(path, slot.key);
    slot.set(KeyedBallot::COUNTED);
    count_copy(tally, index, read, path);
}

// Why a kiosk's ballot whose seal is not good does not count.
std::string seal_problem(Seal seal, const VISIT_RECORD& record) {
    const std::string terminal = "terminal " + terminal_name(record);
    switch (seal) {
    case Seal::UNSIGNED:
        return "a kiosk's ballot without its terminal's signature";
    case Seal::NO_ENROLMENT:
        return "a kiosk's ballot, and no enrolment of the terminals given (--enrolled)";
    case Seal::NOT_ENROLLED:
        return "of " + terminal + ", which is not enrolled";
    case Seal::FORGED:
        return "not signed by an enrolled key of " + terminal +
               ": changed since it was signed, or forged";
    default:
        return "not where " + terminal + " delivers it (" + terminal_tag(record_terminal(record)) +
               "/" + ballot_name(key_of(record)) + "): a copy";
    }
}

// When the record's terminal was left out, if this ballot was recorded or its file changed
// since: a thief who holds the terminal's key dates a ballot as he likes, but not the file's
// last change on the tally's own disk.
std::optional<int64_t> left_out_from(const Tally& tally, const BallotRead& read) {
    const auto it = tally.enrolled->left_out.find(terminal_field(*read.record));
    if (it == tally.enrolled->left_out.end() ||
        (read.record->time < it->second && read.changed < it->second)) {
        return std::nullopt;
    }
    return it->second;
}

// A listed key's slot; false when it has one already.
bool expect_key(Tally& tally, const KEY_HASH& hash) {
    if (tally.key_slots.find_or_add(hash, uint32_t(tally.keyed.size()), tally.keyed) !=
        tally.keyed.size()) {
        return false;
    }
    tally.keyed.push_back(KeyedBallot{hash, 0, {}});
    return true;
}

} // namespace

void enrol_terminals(Tally& tally, const ENROLMENT& enrolment) {
    tally.enrolled = enrolled_of(enrolment);
}

bool recorded_in_time(Tally& tally, const VISIT_RECORD& record) {
    if (!tally.closing || visit_counts(tally.closing->closes, record.time, tally.closing->margin)) {
        return true;
    }
    ++tally.left_out[terminal_name(record)];
    return false;
}

void expect_keys(Tally& tally, const KEY_LIST& list) {
    tally.keys_listed = list.keys.size();
    tally.keyed.reserve(list.keys.size());
    tally.key_slots.reserve(list.keys.size(), tally.keyed);
    const KEY_HASHER hash(list);
    for (const std::string& key : list.keys) {
        expect_key(tally, hash(key));
    }
}

int expect_key_file(Tally& tally, const char* path) {
    // A printed key and its line end are 12 bytes: room for all from the start.
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        const size_t keys = size_t(std::min<off_t>(st.st_size, off_t(1) << 28)) / 12;
        tally.keyed.reserve(keys);
        tally.key_slots.reserve(keys, tally.keyed);
    }
    KEY_LIST secret;
    std::optional<KEY_HASHER> hash;
    const size_t first = tally.keyed.size();
    // A party's list of many keys (as many as room was made for) hashed on every processor,
    // some thousands at a time.
    constexpr size_t CHUNK = 8192;
    const bool many = tally.keyed.capacity() - first > 4 * CHUNK;
    ParallelItems hashing(many ? std::max(1u, std::thread::hardware_concurrency()) - 1 : 0);
    std::vector<std::string> chunk;
    auto hash_chunk = [&] {
        const size_t at = tally.keyed.size();
        tally.keyed.resize(at + chunk.size());
        hashing.start(chunk.size(), [&](size_t i) {
            tally.keyed[at + i] = KeyedBallot{(*hash)(chunk[i]), 0, {}};
        });
        hashing.finish();
        chunk.clear();
    };
    const int status = scan_key_list(path, &secret, [&](const std::string& key) {
        if (!hash) {
            hash.emplace(secret);
        }
        chunk.push_back(key);
        if (chunk.size() == CHUNK) {
            hash_chunk();
        }
        return true;
    });
    hash_chunk();
    // The slots a few hundred at a time, each batch fetched from memory together.
    constexpr size_t BATCH = 256;
    for (size_t from = first; from < tally.keyed.size(); from += BATCH) {
        const size_t to = std::min(tally.keyed.size(), from + BATCH);
        for (size_t i = from; i < to; ++i) {
            tally.key_slots.prefetch(tally.keyed[i].key.data(), tally.keyed, false);
        }
        for (size_t i = from; i < to; ++i) {
            if (tally.key_slots.find_or_add(tally.keyed[i].key, uint32_t(i), tally.keyed) != i) {
                // A key listed twice: the list read again as read_key_list reads it says where.
                KEY_LIST list;
                return read_key_list(path, &list);
            }
        }
    }
    tally.keys_listed = tally.keyed.size();
    return status;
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
    const Seal seal =
        read.seal == Seal::UNCHECKED ? seal_of(tally.enrolled, read, path) : read.seal;
    if (seal != Seal::GOOD) {
        return not_counted(tally, path, seal_problem(seal, *read.record));
    }
    if (const std::optional<int64_t> from = left_out_from(tally, read)) {
        return not_counted(tally, path,
                           "of terminal " + terminal_name(*read.record) + ", left out from " +
                               clock_text(*from, int64_t(std::time(nullptr))) +
                               ": recorded or delivered since");
    }
    if (!recorded_in_time(tally, *read.record)) {
        return;
    }
    const uint32_t index = slot_of(tally, key_of(*read.record));
    if (index == UINT32_MAX) {
        return not_counted(tally, path, "made with a key that is not on the key list");
    }
    keep_newest(tally, index, read, path);
}

void finish_tally(Tally& tally) {
    for (uint32_t index = 0; index < tally.keyed.size(); ++index) {
        auto [from, to] = tally.deferred.equal_range(index);
        for (auto it = from; it != to; ++it) {
            problem(tally, it->second.path, it->second.what);
        }
    }
    tally.deferred.clear();
    for (const auto& [field, count] : tally.terminal_counts) {
        if (count > 0) {
            VISIT_RECORD record{};
            std::memcpy(record.terminal, field.data(), field.size());
            tally.terminals[terminal_name(record)] += uint64_t(count);
        }
    }
}

std::string terminal_name(const VISIT_RECORD& record) {
    return std::string(record.terminal, strnlen(record.terminal, sizeof record.terminal));
}

} // namespace quelp
