// The hall as the tally sees it: each terminal's status from the ballot folder beside what was
// counted of its ballots, and the close of voting. What every output shows of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/status.h"

namespace quelp {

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

// Voting's close, as the ballot folder says it.
struct Closing {
    int64_t closes = 0; // seconds since 1970
    int64_t margin = 0; // seconds after the close in which a visit's ballot still counts
};

// A terminal's status as a ballot folder holds it, and when the folder's clock last saw it
// written.
struct StatusFile {
    std::string path;
    TERMINAL_STATUS status;
    int64_t modified = 0;
};
// voting-closed in a ballot folder.
struct ClosedFile {
    std::string path;
    int64_t closes = 0;
};

// The hall's clock now: that of the first ballot folder among paths that takes a file (the time
// it gives a hidden one, made and removed at once), else this machine's own.
int64_t folder_now(const std::vector<std::string>& paths);

// "live", "late 45 s", "late 3 min", "late 2 h 05 min", "stopped", or "no status".
std::string state_text(const TerminalCount& terminal);
// "hall-3: WARNING" for every warning of every terminal, in the terminals' order.
std::vector<std::string> warning_lines(const std::vector<TerminalCount>& terminals);
// A time as the organiser's clock says it: "02:14" today, "2026-12-24 23:50" another day
// (local time, `now` telling which day is today).
std::string clock_text(int64_t time, int64_t now);

} // namespace quelp
