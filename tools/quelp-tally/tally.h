// The count: points and figures from the ballots of all terminals. Ballots are streamed one at
// a time and counted as they come; only a hash of each is kept, and of a ballot with a visit
// record its key, time and place.
#pragma once

#include "formats/formats.h"
#include "formats/signed_ballot.h"
#include "formats/votekeys.h"
#include "tools/common/files.h"
#include "tools/quelp-tally/ballots.h"
#include "tools/quelp-tally/key_table.h"
#include "tools/quelp-tally/outputs.h"
#include "tools/quelp-tally/seals.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelp {

constexpr int MAX_ENTRY = 999;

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

using ListChecksum = std::array<uint8_t, 8>;

// Voting's close, as the ballot folder says it, with the margin the tally gives it.
struct Closing {
    int64_t closes = 0; // seconds since 1970
    int64_t margin = 0; // seconds after the close in which a visit's ballot still counts
    // The last time a counted visit may be recorded at, as the outputs say it (visit_counts
    // judges).
    int64_t counts_until() const { return closes + margin; }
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
    // Reports: handed to `report` as soon as they are sure, when it is set; else, and from the
    // first duplicate on until the walk has named its first file, kept here.
    std::function<void(const Problem&)> report;
    std::vector<Problem> problems;
    std::vector<std::pair<size_t, uint64_t>> twins; // duplicate's problem -> first's number

    // What the ballots are held to, set before they are added.
    std::optional<ListChecksum> list;    // a record must name this list; unset: any list
    std::optional<uint64_t> keys_listed; // the key list's length; when set, only its keys count
    std::vector<WrittenFile> written;    // a ballot that is one of these stops the tally
    std::optional<Closing> closing;      // a visit recorded after it and its margin counts not
    std::optional<Enrolled> enrolled;    // the terminals enrolled; unset: no kiosk ballot counts
    // Set by the walk: a copy that a newer one replaces is read again from its file, to take
    // its votes back. Unset, every counted copy is held in `held` instead.
    bool from_files = false;

    // Visits recorded after the close and its margin, by the record's terminal name: left out.
    std::map<std::string, uint64_t> left_out;

    // The organiser's figures, of the ballots that counted.
    std::vector<uint64_t> voters;              // [compo]: ballots with a vote there
    std::map<std::string, uint64_t> terminals; // by the record's terminal name, from finish_tally
    std::unordered_map<TerminalField, int64_t, TerminalHash> terminal_counts;
    uint64_t unrecorded = 0; // ballots without a visit record
    uint64_t keys_voted = 0; // keys whose ballot holds a vote

    KeyTable key_slots; // a record's key -> its place in keyed
    std::vector<KeyedBallot> keyed;
    BallotPlaces places;
    std::unordered_map<uint32_t, BallotRead> held; // [keyed index], see from_files
    std::multimap<uint32_t, Problem> deferred;     // [keyed index]: said if it stays
};

// Adds one ballot without a visit record, read from `path` (the name only goes into
// problems): counted at once, identical ballots recognised.
void count_ballot(Tally& tally, const Ballot& ballot, const std::string& path);
// Adds the votes of a ballot that counts, whatever its kind, to the scores and figures;
// true when it votes in any competition. Its reports go to `deferred` when given.
bool count_votes(Tally& tally, const Ballot& ballot, const std::string& path,
                 std::vector<Problem>* deferred = nullptr);
// Takes back what count_votes added for `ballot`; true when it voted.
bool uncount_votes(Tally& tally, const Ballot& ballot);
// A report, handed on or kept as Tally::report says.
void problem(Tally& tally, const std::string& path, const std::string& what);
// A file that could not be counted.
void skip_file(Tally& tally, const std::string& path, const std::string& why);
// The report of a duplicate, `first` naming the ballot it repeats.
std::string twin_text(const Tally& tally, const std::string& first);
uint64_t ballot_hash(const Ballot& ballot);

// Only the kiosk ballots signed by the enrolment's terminals count from now on, those of a
// terminal left out only when recorded and delivered before it was left out.
void enrol_terminals(Tally& tally, const ENROLMENT& enrolment);
// Only the keys of `list` count from now on, each with its newest ballot.
void expect_keys(Tally& tally, const KEY_LIST& list);
// The same for the key list at `path`, read as read_key_list reads it, each key kept as its
// hash alone: a million keys are never held as text. 0, or -1 with data_error() set.
int expect_key_file(Tally& tally, const char* path);
// False, and the visit left out, when the record's time is after tally.closing and its margin.
bool recorded_in_time(Tally& tally, const VISIT_RECORD& record);
// Adds one ballot file's content: without a record as count_ballot does; with one counted at
// once as its key's newest copy, the copy it replaces taken back, or else reported (as is a
// copy made with another competition list, which never counts). Throws
// FormatError when a copy to take back is no longer what was counted.
void add_ballot(Tally& tally, const BallotRead& read, const std::string& path);
// Once, after the last ballot was added: reports what only the whole walk tells (the reports of
// every copy that counted) and the figures per terminal.
void finish_tally(Tally& tally);
// The record's terminal name up to its first zero byte, as the record holds it: the results
// show it escaped, and the reports on standard error escape their whole line.
std::string terminal_name(const VISIT_RECORD& record);

// Reads and counts every ballot under `paths`, then finishes the tally; short, unreadable
// and irregular files and folders that cannot be listed become problems. A ballot that is
// one of tally.written throws FormatError.
void tally_paths(Tally& tally, const std::vector<std::string>& paths);
Tally tally_paths(const std::vector<std::string>& paths, int compo_count, TallyRules rules);

} // namespace quelp
