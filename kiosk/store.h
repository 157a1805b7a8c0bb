// The kiosk's store, on top of its records, locks and delivery: a visit's ballot made ready in
// the visit folder from the newest earlier copy of the key's ballot (the folder's or the
// spool's), recorded, and kept in the spool when the visit ends, where it waits until the
// ballot folder takes it. Everything here but recover_folder is on the terminal's local disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiosk/records.h"

// The visit folder inside the spool.
std::string visit_folder(const BALLOT_PLACES& places);

// What a visit runs on, ready in the visit folder: the data set linked in, the competition list
// copied (its checksum recorded), and quelp.vte with the newest earlier ballot of the key (the
// folder's copies given, or the spool's; 288 zero bytes for a new key) and the record, timed
// now by the ballot folder's clock and at least a second after the copy it starts from, so that
// it is newer than that copy whatever the clocks of the terminals that made either. False, with
// the reason in *why, when the spool cannot take it.
struct VISIT {
    KEY_HASH hash{};
    bool locked = false;    // the lock is this terminal's and is released at the end
    bool returning = false; // an earlier ballot of the key was found
    int64_t started = 0;    // the record's time at the start: its end is never earlier
};
bool prepare_visit(const BALLOT_PLACES& places, const KEY_HASH& hash,
                   const std::vector<std::vector<uint8_t>>& folder_copies, int64_t now,
                   VISIT* visit, std::string* why);
// The record's time set to the visit's end, now by the folder's clock but never before the
// start (a clock set back meanwhile loses nothing), and the ballot moved into the spool: 0, or
// the errno of a move that failed (said on standard error; the ballot then stays in the visit
// folder, and the next visit's start or the next start-up puts it into the spool).
int finish_visit(const BALLOT_PLACES& places, const VISIT& visit, int64_t now);

// A visit that never reached the visitor (the terminal's start-up failed) took no vote: its
// ballot leaves the visit folder, so that the spool never takes it for the key's newest copy.
void drop_visit(const BALLOT_PLACES& places);
// A ballot left in the visit folder by a visit that never finished joins the spool.
void rescue_visit_ballot(const BALLOT_PLACES& places);
// At start, on the local disk: the spool and visit folder made, and what a killed kiosk left
// there (a visit's ballot, half written files) put right. False, with the reason, when the
// spool cannot be made.
bool recover_spool(const BALLOT_PLACES& places, std::string* why);
// At start, on the local disk, after recover_spool: this run of the kiosk named at random in
// places->instance and kept in the spool, the run before it in places->previous. False, with the
// reason, when the spool cannot keep it.
bool name_run(BALLOT_PLACES* places, std::string* why);
// At start, in the ballot folder: this terminal's half-written files and locks removed.
void recover_folder(const BALLOT_PLACES& places);
