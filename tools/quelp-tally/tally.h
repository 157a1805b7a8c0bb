// The party's results from the ballots of all terminals: counting, standings and the
// result formats. Ballots are streamed one at a time; only a hash of each is kept.
#pragma once

#include "tools/common/files.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quelp {

constexpr int MAX_ENTRY = 999;
constexpr int RANKS = 3;

struct TallyRules {
    std::array<uint32_t, RANKS> points{3, 2, 1}; // for first, second and third place
    bool unique = false;                         // count a byte-identical ballot once
};

// Something in the input that was skipped or counted in a way worth a look.
struct Problem {
    std::string path;
    std::string what;
};

struct EntryScore {
    uint64_t points = 0;
    uint32_t votes = 0; // ballots that placed the entry at all, even for 0 points
};

// Hashes of the ballots met so far, each with the number of the first file that had it: two
// flat arrays with linear probing: 32 to 64 bytes a ballot, no allocation per ballot.
class BallotSet {
  public:
    // The number stored with `hash`, after storing `number` there if the hash is new.
    uint64_t first_with(uint64_t hash, uint64_t number);
    size_t size() const { return used_; }

  private:
    void grow();
    std::vector<uint64_t> hashes_; // 0 marks a free slot; a hash of 0 is stored as 1
    std::vector<uint64_t> numbers_;
    size_t used_ = 0;
};

struct Tally {
    explicit Tally(int compo_count, TallyRules tally_rules = {});

    TallyRules rules;
    int compos;
    std::vector<std::array<EntryScore, MAX_ENTRY + 1>> scores; // [compo][entry number]
    uint64_t files = 0;   // ballot files met so far, skipped ones included
    uint64_t ballots = 0; // ballots that counted
    uint64_t duplicates = 0;
    BallotSet seen;
    std::vector<Problem> problems;
    std::vector<std::pair<size_t, uint64_t>> twins; // duplicate's problem -> first's number
};

// Adds one ballot read from `path` (the name only goes into problems).
void count_ballot(Tally& tally, const Ballot& ballot, const std::string& path);
// A file that could not be counted.
void skip_file(Tally& tally, const std::string& path, const std::string& why);
// The report of a duplicate, `first` naming the ballot it repeats.
std::string twin_text(const Tally& tally, const std::string& first);
uint64_t ballot_hash(const Ballot& ballot);

// A ballot file met by the walk: `name` opens it relative to the folder `folder_fd`.
struct BallotFile {
    int folder_fd;
    const char* name;
    std::string path; // for reports
};
// A name ending in .vte, in any case: what the walk takes for a ballot file.
bool is_ballot_name(const std::string& name);
// Every ballot file under `paths` in a fixed order: a file as given, a folder searched
// recursively for *.vte (any case), each folder's names sorted bytewise. A path that does
// not exist or a folder that cannot be listed throws FormatError.
void for_each_ballot_file(const std::vector<std::string>& paths,
                          const std::function<void(const BallotFile&)>& visit);
// The first 288 bytes of a ballot file, opened read-only; false with `why` set when the
// file cannot be read or is shorter.
bool read_ballot_file(const BallotFile& file, Ballot& ballot, std::string& why);
// Reads and counts every ballot under `paths`; short and unreadable files become problems.
Tally tally_paths(const std::vector<std::string>& paths, int compo_count, TallyRules rules);

// The entries table: per competition, entry number -> title and author.
struct EntryInfo {
    std::string title;
    std::string author;
};
using EntryTable = std::vector<std::map<int, EntryInfo>>;
// `names` are the competitions' decoded names, for the competition column.
EntryTable read_entries(const std::string& path, const std::vector<std::string>& names);

struct Placing {
    int place = 0;
    bool shows_place = true; // false for the later entries of a shared place
    int entry = 0;
    uint64_t points = 0;
    EntryInfo info;
};
struct Standing {
    std::string name;
    std::vector<Placing> placings;
};
struct Results {
    std::string title; // the party's name, may be empty
    std::vector<Standing> standings;
    uint64_t ballots = 0;
};
// Entries that were voted for or are in the table, by points; equal points share a place
// and the next place is skipped; within a place by entry number.
Results make_results(const Tally& tally, const std::vector<std::string>& names,
                     const EntryTable& entries);
std::vector<std::string> compo_names(const std::vector<COMPO>& compos, const Charmap& map);

// "Title - Author", or whichever of them is known.
std::string entry_label(const EntryInfo& info);

// "N ballots counted.", the closing line of the text and HTML results.
std::string ballots_counted(uint64_t n);

std::string format_text(const Results& results);
std::string format_csv(const Results& results);
std::string format_json(const Results& results);
std::string format_html(const Results& results);

} // namespace quelp
