// The kiosk as the organisers see it from the ballot folder: the status it keeps there and
// voting-closed, which it reads and goes by. What the status says, when voting is closed and
// how long a visit may go on follow from the kiosk's facts alone; hall_tick does the two
// files, on the share worker, while the screens and visits only ever touch the facts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "formats/status.h"
#include "kiosk/share.h"

// A visit going on at the close ends this long before the tally's margin does, so that its
// record, whose time is the visit's end, falls inside the margin whatever the visit's save
// takes.
constexpr int64_t VISIT_END_SLACK_SECONDS = 10;
// The share worker looks at what is due this often.
constexpr int64_t HALL_TICK_MS = 1000;

// The facts and the files' turns, shared by the screens and the worker: the mutex guards all
// but the names, which never change, and visit_end_ms, which the machine reads during visits.
struct HALL {
    std::string folder; // the party's ballot folder
    std::string data;   // the data set's folder, whose competition list the visits read
    std::string spool;  // the terminal's spool, whose ballots wait for the folder
    std::string tag;    // the terminal's name as a file name holds it
    std::mutex mutex;
    TERMINAL_STATUS status;        // what the kiosk says of itself, but for its time and spool
    std::optional<int64_t> closes; // voting-closed, as last read
    bool changed = true;           // the status goes out at the next tick, not in its turn
    bool cut_write = false;        // a status write failed: its temporary may be in the folder
    int64_t next_status = 0;       // seconds since 1970
    int64_t next_closed = 0;
    std::atomic<int64_t> visit_end_ms{0}; // visit_end_ms(closes)
};

// The hall at the kiosk's start at now: the terminal's name and version, the checksums of the
// data set in data. Nothing here touches the ballot folder, which may hang at boot.
void start_hall(HALL& hall, const std::string& folder, const std::string& data,
                const std::string& spool, const std::string& terminal, const std::string& version,
                int64_t now);
// What a kill left of this terminal's status writes, removed by a job of the share worker.
void remove_cut_writes(const std::shared_ptr<HALL>& hall, const SHARE_POST& share);

// What the key screen is at now: closed from the close on.
TERMINAL_SHOWS key_screen_shows(std::optional<int64_t> closes, int64_t now);
// The real clock's time (milliseconds since 1970) at which a visit ends that goes on after the
// close; 0 while no close is known.
int64_t visit_end_ms(std::optional<int64_t> closes);
// The status as it is written at now, waiting ballots in the spool.
TERMINAL_STATUS status_at(const TERMINAL_STATUS& status, std::optional<int64_t> closes,
                          int64_t waiting, int64_t now);

// The close as last read.
std::optional<int64_t> hall_closes(HALL& hall);
// The kiosk shows shows: true when that is another screen, whose status goes out at the next
// tick.
bool hall_shows(HALL& hall, TERMINAL_SHOWS shows);
// The last visit ended at now: the status says so, and voting-closed is read at the next tick,
// for the screen after the visit.
void hall_visit_ended(HALL& hall, int64_t now);
// What is due at now: voting-closed read every CLOSED_PERIOD_SECONDS, the status written every
// STATUS_PERIOD_SECONDS and after a change, each by a job of share. A file that cannot be read
// or written is tried again in its turn, and the next status write that goes through removes
// what a failed one left in the folder; the close once read is kept while the folder is out
// of reach.
void hall_tick(const std::shared_ptr<HALL>& hall, int64_t now, const SHARE_POST& share);
