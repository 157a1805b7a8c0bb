// The kiosk as the organisers see it from the ballot folder: the status it keeps there and
// voting-closed, which it reads and goes by. What the status says, when voting is closed and
// how long a visit may go on follow from the kiosk's facts alone; hall_tick does the two
// files, on the share worker, while the screens and visits only ever touch the facts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/status.h"
#include "kiosk/records.h"
#include "kiosk/share.h"

// A visit going on at the close ends this long before the tally's margin does, so that its
// record, whose time is the visit's end, falls inside the margin whatever the visit's save
// takes.
constexpr int64_t VISIT_END_SLACK_SECONDS = 10;
// The share worker looks at what is due this often.
constexpr int64_t HALL_TICK_MS = 1000;

// The facts and the files' turns, shared by the screens and the worker, each of whom reads and
// changes them through the calls below only. Turns go by the terminal's steady clock (seconds),
// which setting the wall clock does not move; what the kiosk says and records goes by the
// ballot folder's.
struct HALL;

// The hall at the kiosk's start at now, of the terminal the places name (its name, its run, its
// signing key's public half) and its version, with the checksums of the data set. Nothing here
// touches the ballot folder, which may hang at boot.
std::shared_ptr<HALL> make_hall(std::shared_ptr<const BALLOT_PLACES> places,
                                const std::string& version, int64_t now);
// What a kill left of this terminal's status writes, removed by a job of the share worker.
void remove_cut_writes(const std::shared_ptr<HALL>& hall, const SHARE_POST& share);

// The ballot folder's clock now, as this terminal knows it: its own, set right by the offset
// its last status write showed.
int64_t hall_now(const HALL& hall);
// What the key screen is at now (the folder's clock): closed from the close on.
TERMINAL_SHOWS key_screen_shows(std::optional<int64_t> closes, int64_t now);
// The time on this terminal's own clock (milliseconds since 1970) at which a visit ends that
// goes on after the close, the folder's clock being offset ahead of it; 0 while no close is
// known.
int64_t visit_end_ms(std::optional<int64_t> closes, int64_t offset);
// visit_end_ms of the close and the offset as the hall knows them, kept up to date for the
// machine to read while a visit runs.
const std::atomic<int64_t>* hall_visit_end(const HALL& hall);

// The close as last read.
std::optional<int64_t> hall_closes(HALL& hall);
// Whether another live terminal of the hall runs under this terminal's name: no key is taken.
bool hall_name_clash(HALL& hall);
// The kiosk shows the screen `shows`: true when that is another screen than before, whose
// status goes out at the next tick.
bool hall_shows(HALL& hall, TERMINAL_SHOWS shows);
// The last visit ended at `ended` (the folder's clock): the status says so, and voting-closed
// is read at the next tick, for the screen after the visit.
void hall_visit_ended(HALL& hall, int64_t ended);
// What is due at now (steady): voting-closed read every CLOSED_PERIOD_SECONDS, the status
// written every STATUS_PERIOD_SECONDS and after a change, each by a job of share; the status
// write also tells the folder's clock, and whether another terminal wrote this one's status. A
// file that cannot be read or written is tried again in its turn, and the next status write
// that goes through removes what a failed one left in the folder; the close once read is kept
// while the folder is out of reach.
void hall_tick(const std::shared_ptr<HALL>& hall, int64_t now, const SHARE_POST& share);
