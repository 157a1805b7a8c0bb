// A key's lock in the ballot folder, naming the terminal whose visit holds it, so that one key
// votes at one terminal at a time. A lock is whole or absent: it is written and synced under a
// temporary name first, then published with link(), which fails while another lock is there
// (atomic on NFS and SMB servers as on a local disk). While its visit runs the terminal keeps
// it fresh; one that has not been refreshed for a while was left by a terminal that died, and
// is taken over. Fresh and stale go by the ballot folder's clock, the times it gives the files
// written there, so that a terminal whose own clock is off never takes a live visit's lock nor
// keeps a dead one's. A lock names the terminal and the run of its kiosk (BALLOT_PLACES): a
// terminal of the same name is another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiosk/records.h"

// A visit's terminal refreshes its lock this often; a lock not refreshed for the longer time
// is stale, so a dead terminal holds a key for at most that long.
constexpr int64_t LOCK_REFRESH_SECONDS = 20;
constexpr int64_t LOCK_STALE_SECONDS = 90;

enum class LOCK_ANSWER { TAKEN, BUSY, UNREACHABLE };
// The key's lock for this terminal; holder gets the other terminal's name when it is busy. A
// stale lock is taken over; this terminal's own (a visit of its own that never ended) is its.
LOCK_ANSWER take_lock(const BALLOT_PLACES& places, const KEY_HASH& hash, std::string* holder);
// The lock's time made the folder's now while it is still this terminal's: 0, ENOENT when it
// is not (taken over or removed), or the errno of a folder out of reach.
int refresh_lock(const BALLOT_PLACES& places, const KEY_HASH& hash);
// Removes the lock if it is this terminal's: 0 when it is gone or another's, else the errno (a
// folder that takes no writes: the caller tries again).
int release_lock(const BALLOT_PLACES& places, const KEY_HASH& hash);
// Of names, the ballot folder's entries, removes the locks that name this terminal; 0 or the
// first errno.
int release_own_locks(const BALLOT_PLACES& places, const std::vector<std::string>& names);
