// The bottom of the kiosk's store: where its ballots are kept, and the record behind a
// ballot's 288 bytes that says whose it is, which list it voted on, where and when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/signed_ballot.h"
#include "formats/votekeys.h"

// The longest terminal name the visit record holds, zero byte not counted.
constexpr size_t TERMINAL_NAME_BYTES = sizeof(VISIT_RECORD::terminal) - 1;

// Where this terminal's ballots are made, wait and go (its three folders), and the names they
// carry there: the terminal's, its run's, and the key that signs them. Set at the kiosk's start,
// then never changed.
struct BALLOT_PLACES {
    std::string data;     // the data set the visits read (absolute)
    std::string folder;   // the party's ballot folder (absolute), maybe a network share
    std::string spool;    // this terminal's ballots waiting for the folder (absolute)
    std::string terminal; // this terminal's name, as the records and locks carry it
    // This run of the kiosk, made at random at its start, and the run before it on this
    // terminal: locks and statuses of either are this terminal's, those of another run under
    // the same name (a terminal cloned from the same image) are not.
    std::string instance;
    std::string previous;
    SIGNING_KEY signer; // this terminal's, which signs each visit's ballot at its end
};

// The record behind the 288 bytes of a ballot's bytes, or null when there is none.
const VISIT_RECORD* visit_record(const std::vector<uint8_t>& ballot);
// Its time, 0 for a ballot without a record.
int64_t record_time(const std::vector<uint8_t>& ballot);
VISIT_RECORD make_record(const KEY_HASH& hash, const std::vector<uint8_t>& compo_file,
                         const std::string& terminal, int64_t time);
