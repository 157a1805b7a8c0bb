// Sets of ballot files for the tally's benchmarks, as a party's ballot folder holds them: plain
// terminals' ballots, or the kiosk's with a visit record and a key list; and the bound they are
// measured against, a loop that only opens, reads and closes the same files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tally_set {

constexpr int COMPOS = 12;
constexpr int PER_FOLDER = 1000;

// The kiosk's ballots of `ballots` keys in `dir`, PER_FOLDER a terminal's folder ("hall-0",
// "hall-1", ...), each signed by its terminal, every visitor voting in every competition; every
// 1000th key also has an older copy in the next folder, so that some copies are replaced.
// Beside the folders: quelp.cmp, quelp.chr, keys.txt (every key, with the party's secret),
// keys-tenth.txt (the first tenth of them) and enrolled.txt (every terminal's key).
void make_kiosk_set(const std::string& dir, int64_t ballots);
// Plain terminals' ballots, without a record; every 500th repeats the one before it.
void make_plain_set(const std::string& dir, int64_t ballots);

// The folders that hold the first `ballots` ballots of a set.
std::vector<std::string> folders_of(const std::string& dir, int64_t ballots);
// The bound: every file under each folder opened, its first 424 bytes read, closed.
uint64_t read_raw(const std::vector<std::string>& folders);

} // namespace tally_set
