// The kiosk as the organisers see it from the ballot folder: the status it keeps there and
// voting-closed, which it reads and goes by. What the status says, when voting is closed and
// how long a visit may go on follow from the kiosk's facts alone; hall_tick does the files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/status.h"

// A visit going on at the close ends this long before the tally's margin does, so that its
// record, whose time is the visit's end, falls inside the margin whatever the visit's save
// takes.
constexpr int64_t VISIT_END_SLACK_SECONDS = 10;

struct HALL {
    std::string folder;            // the party's ballot folder
    std::string data;              // the data set's folder, whose competition list the visits read
    std::string tag;               // the terminal's name as a file name holds it
    TERMINAL_STATUS status;        // what the kiosk says of itself, but for its time and spool
    std::optional<int64_t> closes; // voting-closed, as last read
    bool changed = true;           // the status goes out at the next tick, not in its turn
    int64_t next_status = 0;       // seconds since 1970
    int64_t next_closed = 0;
};

// The hall at the kiosk's start at now: the terminal's name and version, the checksums of the
// data set in data; what a kill left of this terminal's status writes removed.
HALL hall_at_start(const std::string& folder, const std::string& data, const std::string& terminal,
                   const std::string& version, int64_t now);

// What the key screen is at now: closed from the close on.
TERMINAL_SHOWS key_screen_shows(const HALL& hall, int64_t now);
// The real clock's time (milliseconds since 1970) at which a visit ends that goes on after the
// close; 0 while no close is known.
int64_t visit_end_ms(const HALL& hall);
// The status as it is written at now, waiting ballots in the spool.
TERMINAL_STATUS status_at(const HALL& hall, int64_t waiting, int64_t now);

// The kiosk shows another screen: its status goes out at the next tick.
void hall_shows(HALL& hall, TERMINAL_SHOWS shows);
// The last visit ended at now.
void hall_visit_ended(HALL& hall, int64_t now);
// What is due at now: the status written every STATUS_PERIOD_SECONDS and after a change, and
// voting-closed read every CLOSED_PERIOD_SECONDS. A file that cannot be read or written is
// tried again in its turn; the close once read is kept while the folder is out of reach.
void hall_tick(HALL& hall, int64_t waiting, int64_t now);
