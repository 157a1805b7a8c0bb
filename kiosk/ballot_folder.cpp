// The kiosk's jobs on the share worker, and what it keeps of the folder between them. The jobs
// run in processes of their own and answer what they found; what they leave to keep (a lock
// held, removals still to do, the folder's last refusal) is kept on the worker's thread only.
#include "kiosk/ballot_folder.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <unistd.h>

#include "formats/data_file.h"
#include "kiosk/delivery.h"
#include "kiosk/disk.h"
#include "kiosk/hall.h"

struct FOLDER_STATE {
    // Set at the start, then only read: by the screens and the worker alike.
    std::shared_ptr<const BALLOT_PLACES> places;
    std::shared_ptr<HALL> hall;
    SHARE_POST share;
    // The worker's thread's alone.
    std::string problem;  // why the folder last refused a ballot, said once
    bool holding = false; // a visit runs on this terminal's lock of held
    KEY_HASH held{};
    std::set<KEY_HASH> releases; // locks whose removal the folder refused so far
};

namespace {

using STATE = std::shared_ptr<FOLDER_STATE>;

// The clock by which the hall's files take their turns: one that setting the wall clock does
// not move.
int64_t steady_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void tick(const STATE& s) {
    hall_tick(s->hall, steady_seconds(), s->share);
}

// Delivers the spool, when anything waits there, and says what the folder does about it.
void deliver(const STATE& s) {
    if (names_ending(s->places->spool, ".vte").empty()) {
        return;
    }
    s->share.post_job(
        [places = s->places] { return deliver_waiting(*places); },
        [s](std::optional<DELIVERY_ROUND> round) {
            const BALLOT_PLACES& places = *s->places;
            if (!round || round->error != 0) {
                std::string now = round ? round->refused + ": " + file_error_text(round->error)
                                        : places.folder + ": no answer in time";
                if (now != s->problem) {
                    std::fprintf(stderr,
                                 "quelp-kiosk: the ballot folder cannot be written "
                                 "(%s): ballots wait in %s\n",
                                 now.c_str(), places.spool.c_str());
                }
                s->problem = now;
            } else if (round->delivered > 0 && !s->problem.empty()) {
                std::fprintf(stderr, "quelp-kiosk: the ballot folder %s takes ballots again\n",
                             places.folder.c_str());
                s->problem.clear();
            }
        });
}

// Removes the locks that wait to be removed; those the folder took off go from the list.
void release(const STATE& s) {
    if (s->releases.empty()) {
        return;
    }
    s->share.post_job(
        [places = s->places, locks = s->releases] {
            std::vector<KEY_HASH> gone;
            for (const KEY_HASH& hash : locks) {
                if (release_lock(*places, hash) == 0) {
                    gone.push_back(hash);
                }
            }
            return gone;
        },
        [s](std::optional<std::vector<KEY_HASH>> gone) {
            if (!gone) {
                return;
            }
            for (const KEY_HASH& hash : *gone) {
                s->releases.erase(hash);
            }
        });
}

void refresh(const STATE& s) {
    if (!s->holding) {
        return;
    }
    KEY_HASH hash = s->held;
    s->share.post_job(
        [places = s->places, hash] { return refresh_lock(*places, hash); },
        [s, hash](std::optional<int> error) {
            if (error == ENOENT && s->holding && s->held == hash) {
                std::fprintf(stderr, "quelp-kiosk: the lock of the visit in progress is gone\n");
                s->holding = false;
            }
        });
}

// A visit's start, answered through the caller's wait or, once the caller gave up, not at all:
// a lock taken for nobody is removed.
struct START_ANSWER {
    std::mutex mutex;
    std::condition_variable ready;
    bool abandoned = false;
    VISIT_START start;
};

// Runs in the job's process, whose parent is the kiosk: a folder that hung past the kiosk's end
// answers an orphan, and a lock taken then is for nobody and goes at once, as no start-up of
// the terminal's that ran meanwhile could have seen it; nobody reads what the orphan answers.
VISIT_START start_job(const BALLOT_PLACES& places, const KEY_HASH& hash, pid_t kiosk) {
    VISIT_START start;
    start.lock = take_lock(places, hash, &start.holder);
    if (start.lock == LOCK_ANSWER::TAKEN && getppid() != kiosk) {
        release_lock(places, hash);
        return VISIT_START();
    }
    if (start.lock != LOCK_ANSWER::BUSY && folder_copies(places, hash, &start.copies) != 0) {
        start.copies.clear(); // out of reach: the visit goes on as with no answer
    }
    return start;
}

void start_done(const STATE& s, const KEY_HASH& hash, START_ANSWER& answer,
                std::optional<VISIT_START> start) {
    std::lock_guard<std::mutex> lock(answer.mutex);
    // A job that ended without an answer may have taken the lock before it ended.
    if (!start || (start->lock == LOCK_ANSWER::TAKEN && answer.abandoned)) {
        s->releases.insert(hash);
        release(s);
    } else if (start->lock == LOCK_ANSWER::TAKEN) {
        s->holding = true;
        s->held = hash;
    }
    if (!answer.abandoned) {
        answer.start = start.value_or(VISIT_START());
        answer.start.answered = true;
        answer.ready.notify_all();
    }
}

} // namespace

BALLOT_FOLDER::BALLOT_FOLDER(BALLOT_PLACES places, const std::string& version, int64_t now) {
    auto shared = std::make_shared<const BALLOT_PLACES>(std::move(places));
    state_ = std::make_shared<FOLDER_STATE>();
    state_->places = shared;
    state_->hall = make_hall(shared, version, now);
    state_->share = share_.poster();
    STATE s = state_;
    share_.post_job([shared] { recover_folder(*shared); }, [s] { deliver(s); });
    share_.every(DELIVERY_RETRY_MS, [s] { deliver(s); });
    share_.every(LOCK_RETRY_MS, [s] { release(s); });
    share_.every(LOCK_REFRESH_SECONDS * 1000, [s] { refresh(s); });
}

const BALLOT_PLACES& BALLOT_FOLDER::places() const {
    return *state_->places;
}

void BALLOT_FOLDER::first_look() {
    STATE s = state_;
    watched_ = true;
    remove_cut_writes(s->hall, s->share);
    share_.post([s] { tick(s); });
    share_.every(HALL_TICK_MS, [s] { tick(s); });
    // The tick, then the read of voting-closed it posts.
    if (wait(SHARE_BOUND_MS / 2)) {
        wait(SHARE_BOUND_MS / 2);
    }
}

VISIT_START BALLOT_FOLDER::begin_visit(const KEY_HASH& hash) {
    auto answer = std::make_shared<START_ANSWER>();
    STATE s = state_;
    pid_t kiosk = getpid();
    share_.post_job([places = s->places, hash, kiosk] { return start_job(*places, hash, kiosk); },
                    [s, hash, answer](std::optional<VISIT_START> start) {
                        start_done(s, hash, *answer, std::move(start));
                    });
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->ready.wait_for(lock, std::chrono::milliseconds(SHARE_BOUND_MS),
                                [&] { return answer->start.answered; })) {
        answer->abandoned = true;
        std::fprintf(stderr, "quelp-kiosk: the ballot folder did not answer in time: a visit "
                             "runs without its lock\n");
    }
    return answer->start;
}

void BALLOT_FOLDER::end_visit(const VISIT& visit) {
    STATE s = state_;
    share_.post([s, hash = visit.hash, locked = visit.locked] {
        if (locked) {
            s->holding = false;
            s->releases.insert(hash);
        }
        deliver(s);
        release(s);
    });
}

void BALLOT_FOLDER::visit_ended(int64_t ended) {
    hall_visit_ended(*state_->hall, ended);
}

void BALLOT_FOLDER::shows(TERMINAL_SHOWS shows) {
    if (hall_shows(*state_->hall, shows) && watched_) {
        STATE s = state_;
        share_.post([s] { tick(s); });
    }
}

int64_t BALLOT_FOLDER::now() const {
    return hall_now(*state_->hall);
}

std::optional<int64_t> BALLOT_FOLDER::closes() const {
    return hall_closes(*state_->hall);
}

bool BALLOT_FOLDER::name_clash() const {
    return hall_name_clash(*state_->hall);
}

const std::atomic<int64_t>* BALLOT_FOLDER::visit_end() const {
    return hall_visit_end(*state_->hall);
}

bool BALLOT_FOLDER::wait(int64_t bound_ms) {
    return share_.wait(bound_ms);
}

bool BALLOT_FOLDER::close() {
    STATE s = state_;
    share_.post([s] {
        deliver(s);
        release(s);
    });
    shows(TERMINAL_SHOWS::STOPPED); // its tick runs after the step above, so its jobs after those
    return share_.stop(SHARE_BOUND_MS);
}
