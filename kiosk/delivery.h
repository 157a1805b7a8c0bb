// Delivery of the spool's ballots to the party's folder, and the folder's copies of a key.
//
// Every terminal delivers into a folder of its own inside the ballot folder, named by its tag,
// and nowhere else: no terminal ever replaces or removes a file that another wrote, so no
// interleaving of any number of terminals delivering copies of one key can put an older copy
// over a newer one, on any share, whatever its locking. The copies of a key stand side by side;
// a returning visit and the tally (which walks the folder recursively) take the newest by its
// record's time. A terminal's own folder holds one copy per key, replaced only by that
// terminal's later visit of the key: its spool never holds an older one than it delivered. Two
// terminals that share a name (cloned from one image) share that folder too; a delivery then
// never puts its copy over a newer one there.
// Whole or not at all: a temporary name that the tally does not read, fsync, rename, fsync of
// the folder; the spool's copy goes only after that.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "kiosk/records.h"

// This terminal's folder inside the ballot folder.
std::string delivery_folder(const BALLOT_PLACES& places);

// One ballot's delivery as the steps the disk sees them, one at a time, so that a test can
// interleave those of several terminals. Each step works from the ballot folder's descriptor:
// the terminal's own folder is opened from it and never through a link (anyone who reaches the
// share can plant one there), nor is any file in it written or read through one.
struct DELIVERY {
    std::string spooled; // the spool's copy
    std::string folder;  // the ballot folder
    std::string tag;     // this terminal's folder in it
    std::string name;    // the delivered copy's name there, ".NAME.tmp" while it is written
    std::vector<uint8_t> bytes;
    int step = 0;
    std::string refused; // what the last step that failed was refused by, for its report
};
DELIVERY delivery_of(const BALLOT_PLACES& places, const std::string& name);
// Takes the delivery's next step: 0, or the errno that stops it (a temporary copy removed);
// ELOOP or ENOTDIR when the terminal's folder is a link or no folder. *done once the ballot is
// in the folder and gone from the spool (or was nothing to deliver).
int delivery_step(DELIVERY& delivery, bool* done);

// What one round over the spool did: the ballots delivered, those still waiting, and the
// first refusal with the path it was of.
struct DELIVERY_ROUND {
    int delivered = 0;
    int waiting = 0;
    int error = 0;
    std::string refused;
    auto fields() { return std::tie(delivered, waiting, error, refused); } // as a job's answer
};
DELIVERY_ROUND deliver_waiting(const BALLOT_PLACES& places);

// The folder's copies of the key's ballot, every terminal's (a link in a terminal's folder's
// place, or in a copy's, is none): 0, or the errno of a folder out of reach.
int folder_copies(const BALLOT_PLACES& places, const KEY_HASH& hash,
                  std::vector<std::vector<uint8_t>>* copies);

// Half-written deliveries of this terminal, left by a kiosk killed in the middle, removed.
void remove_delivery_leftovers(const BALLOT_PLACES& places, const std::vector<std::string>& names);
