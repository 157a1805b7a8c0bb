// Points from one ballot: ranked votes per competition, invalid numbers and repeated
// entries reported, byte-identical ballots recognised by their hash.
#include "tools/quelp-tally/tally.h"

#include <cstring>

namespace quelp {

namespace {

constexpr const char* PLACE_NAMES[RANKS] = {"first", "second", "third"};

std::string digits_text(const uint8_t* d) {
    return std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]);
}

bool has_votes(const Ballot& ballot, int compos) {
    for (int i = 0; i < ballot_offset(compos, 0, 0) && i < BALLOT_BYTES; ++i)
        if (ballot[i])
            return true;
    return false;
}

std::string compo_text(int compo) {
    return "competition " + std::to_string(compo + 1);
}

void count_compo(Tally& tally, const Ballot& ballot, int compo, const std::string& path) {
    int seen[RANKS] = {};
    for (int rank = 0; rank < RANKS; ++rank) {
        const uint8_t* d = &ballot[ballot_offset(compo, rank, 0)];
        if (d[0] > 9 || d[1] > 9 || d[2] > 9) {
            tally.problems.push_back({path, compo_text(compo) + ", " + PLACE_NAMES[rank] +
                                                " place: digits " + digits_text(d) +
                                                " are no entry number"});
            continue;
        }
        int entry = d[0] * 100 + d[1] * 10 + d[2];
        if (entry == 0)
            continue;
        bool repeated = false;
        for (int before = 0; before < rank; ++before)
            repeated |= seen[before] == entry;
        if (repeated) {
            tally.problems.push_back({path, compo_text(compo) + ": entry " + std::to_string(entry) +
                                                " again at " + PLACE_NAMES[rank] +
                                                " place, counted once at its best"});
            continue;
        }
        seen[rank] = entry;
        EntryScore& score = tally.scores[compo][entry];
        score.points += tally.rules.points[rank];
        ++score.votes;
    }
}

} // namespace

std::string twin_text(const Tally& tally, const std::string& first) {
    return "identical to " + first +
           (tally.rules.unique ? ", not counted again" : ", counted again");
}

Tally::Tally(int compo_count, TallyRules tally_rules)
    : rules(tally_rules), compos(compo_count), scores(size_t(compo_count)) {}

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
    tally.problems.push_back({path, why + ", skipped"});
}

void count_ballot(Tally& tally, const Ballot& ballot, const std::string& path) {
    uint64_t number = tally.files++;
    // Fresh ballots from unused terminals are all alike and say nothing: no report.
    if (has_votes(ballot, tally.compos)) {
        auto [it, fresh] = tally.first_seen.try_emplace(ballot_hash(ballot), number);
        if (!fresh) {
            ++tally.duplicates;
            tally.twins.push_back({tally.problems.size(), it->second});
            tally.problems.push_back(
                {path, twin_text(tally, "ballot file " + std::to_string(it->second + 1))});
            if (tally.rules.unique)
                return;
        }
    }
    ++tally.ballots;
    for (int compo = 0; compo < tally.compos; ++compo)
        count_compo(tally, ballot, compo, path);
}

} // namespace quelp
