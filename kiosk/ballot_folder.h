// The party's ballot folder as the kiosk's screens and visits see it: one object behind which
// the share worker does all that touches the folder (the start-up's clean-up, locks, earlier
// copies, deliveries, the hall's status and voting-closed), with the places it works on, the
// state it keeps between its jobs and the hall's facts. No call here waits on the folder for
// longer than SHARE_BOUND_MS.
//
// A visit, in this order:
//   1. begin_visit: the key's lock taken and the folder's copies of its ballot read (or neither,
//      when the folder does not answer in time: the visit runs on the spool's copy);
//   2. prepare_visit (store.h): the visit's ballot made ready on the local disk from the newest
//      copy, recorded at now();
//   3. the terminal's run, which ends by visit_end() at the latest once voting is closed;
//   4. finish_visit (store.h): the record's end, the signature, the ballot into the spool; or
//      drop_visit, for a run whose start-up failed;
//   5. end_visit: the spool delivered and the lock released, beside the screens;
//   6. visit_ended, for a visit that ran: the hall's status says when it ended.
// A visit refused at 1 (the key busy) goes no further; one that 2 cannot make ready goes to 5.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "formats/status.h"
#include "kiosk/locks.h"
#include "kiosk/share.h"
#include "kiosk/store.h"

// While ballots wait, the worker offers them to the folder this often; a lock that waits to
// be removed is tried again more often, as it may refuse that key elsewhere.
constexpr int64_t DELIVERY_RETRY_MS = 5000;
constexpr int64_t LOCK_RETRY_MS = 1000;

// What a visit starts with: the key's lock and the folder's copies of its ballot, or, when the
// folder did not answer in time, no lock and no copies (the visit runs on the spool's copy).
struct VISIT_START {
    LOCK_ANSWER lock = LOCK_ANSWER::UNREACHABLE;
    std::string holder; // the terminal that holds the key, when busy
    std::vector<std::vector<uint8_t>> copies;
    bool answered = false;
    auto fields() { return std::tie(lock, holder, copies); } // the job's answer
};

struct FOLDER_STATE; // the worker's own: the places, what its jobs leave to keep, the hall

class BALLOT_FOLDER {
  public:
    // At the kiosk's start, its places ready (the spool put right, the run named, the signing
    // key made), its version and the time: the worker started on this terminal's leftovers in
    // the folder and the spool's delivery, then on what is due every DELIVERY_RETRY_MS and
    // LOCK_RETRY_MS, and on the visit's lock every LOCK_REFRESH_SECONDS. Nothing of the hall
    // goes out before first_look.
    BALLOT_FOLDER(BALLOT_PLACES places, const std::string& version, int64_t now);
    BALLOT_FOLDER(const BALLOT_FOLDER&) = delete;
    BALLOT_FOLDER& operator=(const BALLOT_FOLDER&) = delete;

    // Where this terminal's ballots are made, wait and go, for the visit's work on the local disk.
    const BALLOT_PLACES& places() const;
    // The hall's files looked at once, so that the close is known before the first key (waited
    // for at most SHARE_BOUND_MS), and from then on every HALL_TICK_MS.
    void first_look();

    // 1 and 5 of a visit. begin_visit waits at most SHARE_BOUND_MS; a lock its job takes after
    // that is removed. end_visit returns at once.
    VISIT_START begin_visit(const KEY_HASH& hash);
    void end_visit(const VISIT& visit);
    // 6: the last visit ended at `ended` (the folder's clock), and voting-closed is read at the
    // next tick, for the screen after the visit.
    void visit_ended(int64_t ended);
    // The terminal shows the screen `shows`: when that is another screen, the status goes out
    // at once (from the first look on).
    void shows(TERMINAL_SHOWS shows);

    // The ballot folder's clock now, as this terminal knows it.
    int64_t now() const;
    // When voting closes, as last read (none: voting is open).
    std::optional<int64_t> closes() const;
    // Whether another live terminal of the hall runs under this terminal's name: no key is taken.
    bool name_clash() const;
    // The time on this terminal's own clock (milliseconds since 1970) at which a visit going on
    // after the close ends, 0 while no close is known; kept up to date for the machine to read
    // while a visit runs.
    const std::atomic<int64_t>* visit_end() const;

    // Waits until what was asked of the folder so far has run, at most bound_ms: true when it has.
    bool wait(int64_t bound_ms);
    // At the kiosk's end: a last delivery and this terminal's locks removed, then the status
    // "stopped" (which counts what still waits), waited for at most SHARE_BOUND_MS. False when
    // the folder did not answer: the ballots wait in the spool for the next start, and the
    // process must end with _exit.
    bool close();

  private:
    std::shared_ptr<FOLDER_STATE> state_; // shared with the worker's steps
    bool watched_ = false;                // first_look has been
    SHARE share_;                         // last: its thread ends before what it works on goes
};
