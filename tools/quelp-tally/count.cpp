// Points from one ballot: ranked votes per competition, invalid numbers and repeated
// entries reported, byte-identical ballots without a record recognised by their hash.
#include "tools/quelp-tally/tally.h"

#include <algorithm>
#include <cstring>

namespace quelp {

namespace {

constexpr const char* PLACE_NAMES[RANKS] = {"first", "second", "third"};

bool has_votes(const Ballot& ballot, int compos) {
    for (int i = 0; i < ballot_offset(compos, 0, 0) && i < BALLOT_BYTES; ++i) {
        if (ballot[i]) {
            return true;
        }
    }
    return false;
}

std::string compo_text(int compo) {
    return "competition " + std::to_string(compo + 1);
}

// Where a ballot's reports go: to the tally, or to be said later.
struct Reports {
    Tally& tally;
    const std::string& path;
    std::vector<Problem>* deferred;
    void say(const std::string& what) const {
        if (deferred) {
            deferred->push_back({path, what});
        } else {
            problem(tally, path, what);
        }
    }
};

// The entry numbers that count at each place of the competition, 0 for none, reported to
// `reports` when given; true when any counts.
bool compo_entries(const Ballot& ballot, int compo, int (&entries)[RANKS], const Reports* reports) {
    int seen[RANKS] = {};
    bool voted = false;
    for (int rank = 0; rank < RANKS; ++rank) {
        entries[rank] = 0;
        const uint8_t* d = &ballot[ballot_offset(compo, rank, 0)];
        // The bytes themselves are never said: a file that is no ballot may be anything.
        if (d[0] > 9 || d[1] > 9 || d[2] > 9) {
            if (reports) {
                reports->say(compo_text(compo) + ", " + PLACE_NAMES[rank] +
                             " place: a digit above 9, no entry number");
            }
            continue;
        }
        int entry = d[0] * 100 + d[1] * 10 + d[2];
        if (entry == 0) {
            continue;
        }
        bool repeated = false;
        for (int before = 0; before < rank; ++before) {
            repeated |= seen[before] == entry;
        }
        if (repeated) {
            if (reports) {
                reports->say(compo_text(compo) + ": entry " + std::to_string(entry) + " again at " +
                             PLACE_NAMES[rank] + " place, counted once at its best");
            }
            continue;
        }
        seen[rank] = entry;
        entries[rank] = entry;
        voted = true;
    }
    return voted;
}

// Adds (sign 1) or takes back (sign -1) the ballot's votes in every competition; true when it
// votes in any.
bool tally_votes(Tally& tally, const Ballot& ballot, int sign, const Reports* reports) {
    tally.ballots += uint64_t(sign);
    bool voted = false;
    for (int compo = 0; compo < tally.compos; ++compo) {
        int entries[RANKS];
        if (!compo_entries(ballot, compo, entries, reports)) {
            continue;
        }
        for (int rank = 0; rank < RANKS; ++rank) {
            if (entries[rank]) {
                EntryScore& score = tally.scores[size_t(compo)][size_t(entries[rank])];
                score.points += uint64_t(sign) * tally.rules.points[rank];
                score.votes += uint32_t(sign);
            }
        }
        tally.voters[size_t(compo)] += uint64_t(sign);
        voted = true;
    }
    return voted;
}

} // namespace

std::string twin_text(const Tally& tally, const std::string& first) {
    return "identical to " + first +
           (tally.rules.unique ? ", not counted again" : ", counted again");
}

Tally::Tally(int compo_count, TallyRules tally_rules)
    : rules(tally_rules), compos(compo_count), scores(size_t(compo_count)),
      voters(size_t(compo_count)) {}

bool count_votes(Tally& tally, const Ballot& ballot, const std::string& path,
                 std::vector<Problem>* deferred) {
    const Reports reports{tally, path, deferred};
    return tally_votes(tally, ballot, 1, &reports);
}

bool uncount_votes(Tally& tally, const Ballot& ballot) {
    return tally_votes(tally, ballot, -1, nullptr);
}

void problem(Tally& tally, const std::string& path, const std::string& what) {
    if (tally.report && tally.twins.empty()) {
        tally.report({path, what});
    } else {
        tally.problems.push_back({path, what});
    }
}

uint64_t BallotSet::first_with(uint64_t hash, uint64_t number) {
    if (2 * (used_ + 1) > hashes_.size()) {
        grow();
    }
    hash += hash == 0;
    size_t mask = hashes_.size() - 1;
    for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
        if (hashes_[at] == hash) {
            return numbers_[at];
        }
        if (hashes_[at] == 0) {
            hashes_[at] = hash;
            numbers_[at] = number;
            ++used_;
            return number;
        }
    }
}

void BallotSet::grow() {
    std::vector<uint64_t> hashes(std::max<size_t>(1024, 2 * hashes_.size()));
    std::vector<uint64_t> numbers(hashes.size());
    size_t mask = hashes.size() - 1;
    for (size_t i = 0; i < hashes_.size(); ++i) {
        if (!hashes_[i]) {
            continue;
        }
        size_t at = size_t(hashes_[i]) & mask;
        while (hashes[at]) {
            at = (at + 1) & mask;
        }
        hashes[at] = hashes_[i];
        numbers[at] = numbers_[i];
    }
    hashes_.swap(hashes);
    numbers_.swap(numbers);
}

uint64_t ballot_hash(const Ballot& ballot) {
    // 64-bit multiply-xorshift over eight bytes at a time: cheap, and a collision among a
    // party's ballots is far less likely than a typo in the entries table.
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int at = 0; at < BALLOT_BYTES; at += 8) {
        uint64_t word;
        std::memcpy(&word, &ballot[at], 8);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

void skip_file(Tally& tally, const std::string& path, const std::string& why) {
    ++tally.files;
    problem(tally, path, why + ", skipped");
}

void count_ballot(Tally& tally, const Ballot& ballot, const std::string& path) {
    uint64_t number = tally.files++;
    // Fresh ballots from unused terminals are all alike and say nothing: no report.
    if (has_votes(ballot, tally.compos)) {
        uint64_t first = tally.seen.first_with(ballot_hash(ballot), number);
        if (first != number) {
            ++tally.duplicates;
            tally.twins.push_back({tally.problems.size(), first});
            tally.problems.push_back(
                {path, twin_text(tally, "ballot file " + std::to_string(first + 1))});
            if (tally.rules.unique) {
                return;
            }
        }
    }
    ++tally.unrecorded;
    count_votes(tally, ballot, path);
}

} // namespace quelp
