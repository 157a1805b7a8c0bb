// The party's results from the ballots of all terminals: counting, standings and the
// result formats. Ballots are streamed one at a time and counted as they come; only a hash of
// each is kept, and of a ballot with a visit record its key, time and place.
#pragma once

#include "formats/formats.h"
#include "formats/signed_ballot.h"
#include "formats/votekeys.h"
#include "tools/common/files.h"
#include "tools/quelp-tally/terminals.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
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

// A file by device and inode: the same file under any of its names.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
    static FileId of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }
};
// A file that this run writes, so that no file read is one of them.
struct WrittenFile {
    FileId id;
    std::string path;
};

// Throws FormatError when the file `id`, just read from `path` as `kind` ("the key list"), is
// one of the outputs. The message is made only then: every ballot is checked.
void check_not_written(const std::vector<WrittenFile>& outputs, const FileId& id, const char* kind,
                       const std::string& path);

using ListChecksum = std::array<uint8_t, 8>;

// Whether a kiosk's ballot may count: signed by a key enrolled for the terminal its record
// names, and lying where that terminal delivers it.
enum class Seal : uint8_t {
    UNCHECKED,
    GOOD,
    UNSIGNED,
    NO_ENROLMENT,
    NOT_ENROLLED,
    FORGED,
    ELSEWHERE
};

// What a ballot file holds: the ballot, the visit record after it when there is one, and the
// terminal's signature after that.
struct BallotRead {
    Ballot ballot{};
    std::optional<VISIT_RECORD> record;
    std::optional<std::array<uint8_t, SIGNATURE_BYTES>> signature;
    Seal seal = Seal::UNCHECKED; // set ahead of add_ballot by the walk's checks, else by it
    FileId id;
    int64_t changed = 0; // the file's last change (ctime), when the read was asked for its id
};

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

// The raw terminal field of a record, as the figures count it.
using TerminalField = std::array<char, sizeof(VISIT_RECORD::terminal)>;
struct TerminalHash {
    size_t operator()(const TerminalField& t) const;
};

// The enrolment as the tally looks it up, by the records' raw terminal field.
struct Enrolled {
    std::unordered_map<TerminalField, std::vector<PUBLIC_KEY>, TerminalHash> keys;
    std::unordered_map<TerminalField, int64_t, TerminalHash> left_out; // from when
};
TerminalField terminal_field(const std::string& name);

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
    std::optional<int64_t> counts_until; // voting's close and margin: a visit after it counts not
    std::optional<Enrolled> enrolled;    // the terminals enrolled; unset: no kiosk ballot counts
    // Set by the walk: a copy that a newer one replaces is read again from its file, to take
    // its votes back. Unset, every counted copy is held in `held` instead.
    bool from_files = false;

    // Visits recorded after counts_until, by the record's terminal name: left out.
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
// The seal of a kiosk's ballot read from `path`.
Seal seal_of(const Tally& tally, const BallotRead& read, const std::string& path);
// Only the keys of `list` count from now on, each with its newest ballot.
void expect_keys(Tally& tally, const KEY_LIST& list);
// The same for the key list at `path`, read as read_key_list reads it, each key kept as its
// hash alone: a million keys are never held as text. 0, or -1 with data_error() set.
int expect_key_file(Tally& tally, const char* path);
// False, and the visit left out, when the record's time is after tally.counts_until.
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

// A ballot file met by the walk: `name` opens it relative to the folder `folder_fd`.
struct BallotFile {
    int folder_fd;
    const char* name;
    std::string path;    // for reports
    bool regular = true; // false when the folder's listing already says it is no file
    bool known = false;  // true when the listing or a stat already says it is one
    std::string why;     // set for a folder that could not be listed, or a link: it is skipped
    bool given = false;  // named on the command line, where a link is followed
};
// A folder met by the walk, open as `fd` and not yet listed; `plain` is false for one whose
// kind its parent's listing did not say.
struct WalkedFolder {
    int fd;
    const std::string& path;
    bool plain;
};
using FolderVisit = std::function<void(const WalkedFolder&)>;
// A name ending in .vte, in any case: what the walk takes for a ballot file.
bool is_ballot_name(const std::string& name);
// Every ballot file under `paths` in a fixed order: a file as given, a folder searched
// recursively for *.vte (any case), each folder's names sorted bytewise. A path given that
// does not exist or cannot be listed throws FormatError; a folder inside that cannot be
// listed, and every link inside (whatever its name, never followed), is visited with `why`
// set, as a file that is skipped. `on_folder`, when given, meets each folder before its
// listing is read.
void for_each_ballot_file(const std::vector<std::string>& paths,
                          const std::function<void(const BallotFile&)>& visit,
                          const FolderVisit& on_folder = {});
// The first 288 bytes of a ballot file and the visit record after them, opened read-only and
// without blocking; false with `why` set when the file is no regular file, cannot be read
// or is shorter than a ballot. `read.id` is set when `with_id` asks for it.
bool read_ballot_file(const BallotFile& file, BallotRead& read, std::string& why,
                      bool with_id = false);
// Work shared out over the processors: start() hands `count` items to the workers and returns,
// so that the caller goes on with its own work; finish() takes part and returns once `each`
// has run for every item.
class ParallelItems {
  public:
    explicit ParallelItems(unsigned workers);
    ~ParallelItems();
    ParallelItems(const ParallelItems&) = delete;
    ParallelItems& operator=(const ParallelItems&) = delete;
    void start(size_t count, std::function<void(size_t item)> each);
    void finish();

  private:
    void work();
    void run_items(const std::function<void(size_t)>& each, size_t count);
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::function<void(size_t)> each_;
    size_t count_ = 0, done_ = 0;
    std::atomic<size_t> next_{0};
    unsigned active_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
// Reads and counts every ballot under `paths`, then finishes the tally; short, unreadable
// and irregular files and folders that cannot be listed become problems. A ballot that is
// one of tally.written throws FormatError.
void tally_paths(Tally& tally, const std::vector<std::string>& paths);
Tally tally_paths(const std::vector<std::string>& paths, int compo_count, TallyRules rules);
// What a look at the ballots under `paths` sees without reading any: each ballot file's
// name, inode, size and times, folded into one number, which changes whenever a file is
// added, removed, replaced or written (see ballots.cpp for what that rests on).
uint64_t look_at_ballots(const std::vector<std::string>& paths);
// The watch's look, kept from one round to the next: the number look_at_ballots gives, taken
// without a walk while the kernel's notices tell of no change under `paths` that the walk
// would see, where they tell of every change (look.cpp).
class BallotLook {
  public:
    BallotLook() = default;
    ~BallotLook() { forget(); }
    BallotLook(const BallotLook&) = delete;
    BallotLook& operator=(const BallotLook&) = delete;

    uint64_t look(const std::vector<std::string>& paths);
    // Whether the next look may be answered from the notices; the walks made so far.
    bool noticing() const { return noticing_; }
    uint64_t walks() const { return walks_; }

  private:
    uint64_t walk(const std::vector<std::string>& paths);
    bool watch(const WalkedFolder& folder);
    bool news();
    bool same_tops() const;
    void forget();

    int notices_ = -1;                   // inotify
    int mounts_ = -1;                    // the mount table, which says when a mount comes or goes
    std::map<int, std::string> folders_; // watched, by watch descriptor
    std::vector<std::string> paths_;
    std::vector<FileId> tops_; // what each path led to
    uint64_t last_ = 0;
    bool noticing_ = false;
    uint64_t walks_ = 0;
};

// A line as the organiser's terminal may show it: a control character (C0, DEL, C1) or a
// byte of no UTF-8 character as \xHH, a backslash as \\; so that no name in a report splits
// its line or reaches the terminal as a control sequence.
std::string escaped(const std::string& line);
// The length of the UTF-8 character at `at`, 0 for a byte that starts none: no overlong
// forms, no surrogates, nothing above U+10FFFF.
size_t utf8_length(const std::string& s, size_t at);

// The entries table: per competition, entry number -> title and author.
struct EntryInfo {
    std::string title;
    std::string author;
    bool operator==(const EntryInfo&) const = default;
};
using EntryTable = std::vector<std::map<int, EntryInfo>>;
// `names` are the competitions' decoded names, for the competition column.
EntryTable read_entries(const std::string& path, const std::vector<std::string>& names);

struct Placing {
    int place = 0;           // 0 in a competition without votes: no places
    bool shows_place = true; // false for the later entries of a shared place, and unplaced
    int entry = 0;
    uint64_t points = 0;
    EntryInfo info;
};
struct Standing {
    std::string name;
    std::vector<Placing> placings;
    uint64_t votes = 0; // ballots that vote in this competition
};
struct Results {
    std::string title; // the party's name, may be empty
    std::vector<Standing> standings;
    uint64_t ballots = 0;
    std::optional<uint64_t> keys; // of the key list, when one was given
    uint64_t keys_voted = 0;
    bool keyed = false; // a key list was given or a ballot had a record: keys_voted tells
    std::vector<TerminalCount> terminals; // by name, those without a record last
    bool statuses = false;                // a terminal's status was found: the table shows
    std::optional<Closing> closing;       // voting closes, or closed
    uint64_t left_out = 0;                // ballots recorded after the close and its margin
    int64_t now = 0;                      // when the tally looked, seconds since 1970
    bool turnout = false;                 // the page shows turnout, no standings
    int refresh_seconds = 0;              // the page reloads itself this often; 0: never
};
// The status files under the ballot folders among `paths` (FOLDER/terminals/*.status), one per
// terminal, the newest by the folder's clock; a file that is no status, or one dated ahead of
// now (the folder's clock), becomes a problem.
std::vector<StatusFile> read_statuses(const std::vector<std::string>& paths, int64_t now,
                                      std::vector<Problem>& problems);
// The earliest close among the ballot folders' voting-closed files; none while all are open.
// A voting-closed that cannot be read or says no time throws FormatError: counting on as if
// voting were open would count what the close leaves out.
std::optional<ClosedFile> read_close(const std::vector<std::string>& paths);
// Each terminal's row in `results` from its status and its ballots left out at the close,
// judged at results.now: every terminal with a status, ballots counted or left out. Its name,
// version and warnings are escaped, as they come from the ballot folder.
void add_hall(Results& results, const Tally& tally, const std::vector<StatusFile>& statuses);
// What no organiser may miss of the terminal of `status`, against the list tallied and the
// others' statuses, in sentences; its version as the status holds it.
std::vector<std::string> terminal_warnings(const TERMINAL_STATUS& status, const Tally& tally,
                                           const std::vector<StatusFile>& statuses);

// Entries that were voted for or are in the table, by points; equal points share a place
// and the next place is skipped; within a place by entry number.
Results make_results(const Tally& tally, const std::vector<std::string>& names,
                     const EntryTable& entries);
std::vector<std::string> compo_names(const std::vector<COMPO>& compos, const Charmap& map);
// Votes for entries that the table read from `path` lacks, one report per entry.
std::vector<Problem> unlisted_votes(const Tally& tally, const std::vector<std::string>& names,
                                    const EntryTable& entries, const std::string& path);

// An entry number as every output writes it, the way the party's slides and the archives'
// results.txt announce it: "#" and at least two digits ("#07", "#45", "#123").
std::string entry_number_text(int entry);
// "Title - Author", or whichever of them is known.
std::string entry_label(const EntryInfo& info);

// "N ballots counted.", the closing line of the text and HTML results.
std::string ballots_counted(uint64_t n);
// "N of M keys voted." or "N keys voted.", for results that are keyed.
std::string keys_voted_line(const Results& results);
// The label of a terminal in the figures: its name, or what stands for a missing record.
std::string terminal_label(const TerminalCount& terminal);

// A field of the CSV results, quoted when it holds a ';', a quote or a line break; a JSON
// string with its quotes.
std::string csv_field(const std::string& s);
std::string json_string(const std::string& s);

// The hall in every output: warnings no organiser can miss, the close, the terminals table.
std::string warnings_text(const Results& results);
std::string closing_line(const Results& results); // empty while voting has no close
std::string terminals_text(const Results& results);
std::string terminals_csv(const Results& results);
std::string terminals_json(const Results& results);
std::string warnings_html(const Results& results);
std::string terminals_html(const Results& results);

std::string format_text(const Results& results);
std::string format_csv(const Results& results);
std::string format_json(const Results& results);
std::string format_html(const Results& results);

} // namespace quelp
