// The ballot folder's side of the store, all of it on the share worker: the start-up's clean-up,
// a visit's lock and earlier copies (waited for at most SHARE_BOUND_MS), the delivery of the
// spool as soon as a visit ends and every DELIVERY_RETRY_MS while ballots wait, the visit's
// lock kept fresh, and locks that could not be removed at a visit's end removed as soon as the
// folder takes writes again, or at the kiosk's end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiosk/locks.h"
#include "kiosk/share.h"
#include "kiosk/store.h"

// While ballots wait, the worker offers them to the folder this often; a lock that waits to
// be removed is tried again more often, as it may refuse that key elsewhere.
constexpr int64_t DELIVERY_RETRY_MS = 5000;
constexpr int64_t LOCK_RETRY_MS = 1000;

struct FOLDER_STATE; // the worker's own: touched by its jobs only

struct SHARED_FOLDER {
    explicit SHARED_FOLDER(const BALLOT_STORE& store);
    BALLOT_STORE store;
    std::shared_ptr<FOLDER_STATE> state;
    SHARE share; // last: its thread ends before the state it works on goes
};

// What a visit starts with: the key's lock and the folder's copies of its ballot, or, when the
// folder did not answer in time, no lock and no copies (the visit runs on the spool's copy).
struct VISIT_START {
    LOCK_ANSWER lock = LOCK_ANSWER::UNREACHABLE;
    std::string holder; // the terminal that holds the key, when busy
    std::vector<std::vector<uint8_t>> copies;
    bool answered = false;
};
VISIT_START begin_visit(SHARED_FOLDER& folder, const KEY_HASH& hash);
// After the visit's ballot went into the spool (or its start failed): the spool delivered and
// the visit's lock released, on the worker; returns at once.
void end_visit(SHARED_FOLDER& folder, const VISIT& visit);
// At the kiosk's end: a last delivery and this terminal's locks removed, then what `last`
// posts (the last status, which then counts what still waits), waited for at most
// SHARE_BOUND_MS. False when the folder did not answer: the ballots wait in the spool for the
// next start, and the process must end with _exit.
bool close_folder(SHARED_FOLDER& folder, const std::function<void()>& last);
