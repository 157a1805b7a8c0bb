// The results: per competition its entries in their places, the organiser's figures, and a row
// for every terminal of the hall, as every output shows them.
#pragma once

#include "formats/status.h"
#include "tools/common/files.h"
#include "tools/quelp-tally/entries.h"
#include "tools/quelp-tally/tally.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelp {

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

// What a terminal's status said, as the tally judged it when it read it.
struct TerminalSeen {
    TERMINAL_STATE state = TERMINAL_STATE::LIVE;
    int64_t late_seconds = 0; // since its status was written, when late
    int64_t waiting = 0;      // ballots waiting in its spool
    int64_t last_visit = 0;   // the end of its last visit, seconds since 1970; 0: none yet
    std::string shows;        // "key screen", "visit", "vote saved", "closed", "stopped" or
                              // "sound setup"
    std::string version;
};

struct TerminalCount {
    std::string name;
    bool recorded = true; // false: the ballots without a visit record
    uint64_t ballots = 0;
    uint64_t left_out = 0;             // its ballots recorded after the close, not counted
    std::optional<TerminalSeen> seen;  // unset: no status of it was found
    std::vector<std::string> warnings; // what the organiser must see at once, in a sentence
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

// Entries that were voted for or are in the table, by points; equal points share a place
// and the next place is skipped; within a place by entry number.
Results make_results(const Tally& tally, const std::vector<std::string>& names,
                     const EntryTable& entries);
std::vector<std::string> compo_names(const std::vector<COMPO>& compos, const Charmap& map);
// Votes for entries that the table read from `path` lacks, one report per entry.
std::vector<Problem> unlisted_votes(const Tally& tally, const std::vector<std::string>& names,
                                    const EntryTable& entries, const std::string& path);

// "Title - Author", or whichever of them is known.
std::string entry_label(const EntryInfo& info);
// The label of a terminal in the figures: its name, or what stands for a missing record.
std::string terminal_label(const TerminalCount& terminal);

} // namespace quelp
