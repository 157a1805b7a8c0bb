// Where a kiosk keeps its ballots: the party's ballot folder (maybe a network share), the
// terminal's own spool on its local disk, and the visit folder in which the terminal runs. A
// ballot is delivered whole or not at all, and waits in the spool until the folder takes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/votekeys.h"

// A key's lock in the ballot folder expires after this long: a terminal that crashed during a
// visit blocks that key elsewhere for at most this time.
constexpr int64_t LOCK_EXPIRY_SECONDS = 15 * 60;
// The longest terminal name the visit record holds, zero byte not counted.
constexpr size_t TERMINAL_NAME_BYTES = sizeof(VISIT_RECORD::terminal) - 1;

struct BALLOT_STORE {
    std::string data;     // the data set the visits read (absolute)
    std::string folder;   // the party's ballot folder (absolute)
    std::string spool;    // this terminal's ballots waiting for the folder (absolute)
    std::string terminal; // this terminal's name, as the records and locks carry it
};

// The visit folder inside the spool.
std::string visit_folder(const BALLOT_STORE& store);
// A name that may stand in a file name for the terminal: letters, digits, '.', '-', '_'.
std::string terminal_tag(const std::string& terminal);

// The record behind the 288 bytes of a ballot's bytes, or null when there is none.
const VISIT_RECORD* visit_record(const std::vector<uint8_t>& ballot);
// Its time, 0 for a ballot without a record.
int64_t record_time(const std::vector<uint8_t>& ballot);
VISIT_RECORD make_record(const KEY_HASH& hash, const std::vector<uint8_t>& compo_file,
                         const std::string& terminal, int64_t time);

enum class LOCK_ANSWER { TAKEN, BUSY, UNREACHABLE };
// The key's lock, created with O_EXCL in the ballot folder and naming the terminal; holder
// gets the other terminal's name when it is busy. An expired lock is taken over.
LOCK_ANSWER take_lock(const BALLOT_STORE& store, const KEY_HASH& hash, std::string* holder);
// Removes the lock if it is still this terminal's.
void release_lock(const BALLOT_STORE& store, const KEY_HASH& hash);
// Of names, the ballot folder's entries, removes the locks that name this terminal.
void release_own_locks(const BALLOT_STORE& store, const std::vector<std::string>& names);

// What a visit runs on, ready in the visit folder: the data set linked in, the competition list
// copied (its checksum recorded), and quelp.vte with the newest earlier ballot of the key (or
// 288 zero bytes) and the record. False, with the reason in *why, when the spool cannot take it.
struct VISIT {
    KEY_HASH hash{};
    bool locked = false;    // the lock is this terminal's and is released at the end
    bool reachable = true;  // the folder answered: its copy was seen
    bool returning = false; // an earlier ballot of the key was found
};
bool prepare_visit(const BALLOT_STORE& store, const KEY_HASH& hash, VISIT* visit, std::string* why);
// The record's time set to now, the ballot moved into the spool and delivered if the folder
// takes it, the lock released.
void finish_visit(const BALLOT_STORE& store, const VISIT& visit);

// A ballot left in the visit folder by a visit that never finished joins the spool.
void rescue_visit_ballot(const BALLOT_STORE& store);
// Delivers what waits in the spool; the number that still waits.
int deliver_waiting(const BALLOT_STORE& store);
int waiting_count(const BALLOT_STORE& store);
// At start: the spool and visit folder made, what a killed kiosk left (a visit's ballot, half
// written files, this terminal's locks) put right, and the spool delivered. False, with the
// reason, when the spool cannot be made.
bool recover_store(const BALLOT_STORE& store, std::string* why);
// Why the folder last refused a delivery; empty after a delivery went through.
const std::string& delivery_problem();
