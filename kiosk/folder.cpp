// The jobs that the kiosk gives the share worker, and what they keep between them.
#include "kiosk/folder.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "kiosk/delivery.h"

struct FOLDER_STATE {
    std::string problem;  // why the folder last refused a ballot, said once
    bool holding = false; // a visit runs on this terminal's lock of held
    KEY_HASH held{};
    std::set<KEY_HASH> releases; // locks whose removal the folder refused so far
};

namespace {

void deliver(const BALLOT_STORE& store, FOLDER_STATE& s) {
    DELIVERY_ROUND round = deliver_waiting(store);
    if (round.error != 0) {
        std::string now = store.folder + ": " + std::strerror(round.error);
        if (now != s.problem) {
            std::fprintf(stderr,
                         "quelp-kiosk: the ballot folder cannot be written (%s): ballots wait in "
                         "%s\n",
                         now.c_str(), store.spool.c_str());
        }
        s.problem = now;
    } else if (round.delivered > 0 && !s.problem.empty()) {
        std::fprintf(stderr, "quelp-kiosk: the ballot folder %s takes ballots again\n",
                     store.folder.c_str());
        s.problem.clear();
    }
}

void release(const BALLOT_STORE& store, FOLDER_STATE& s) {
    for (auto at = s.releases.begin(); at != s.releases.end();) {
        at = release_lock(store, *at) == 0 ? s.releases.erase(at) : std::next(at);
    }
}

void refresh(const BALLOT_STORE& store, FOLDER_STATE& s) {
    if (s.holding && refresh_lock(store, s.held) == ENOENT) {
        std::fprintf(stderr, "quelp-kiosk: the lock of the visit in progress is gone\n");
        s.holding = false;
    }
}

// A visit's start, answered through the caller's wait or, once the caller gave up, not at all:
// a lock taken for nobody is removed at once.
struct START_ANSWER {
    std::mutex mutex;
    std::condition_variable ready;
    bool abandoned = false;
    VISIT_START start;
};

void start_job(const BALLOT_STORE& store, FOLDER_STATE& s, const KEY_HASH& hash,
               START_ANSWER& answer) {
    {
        std::lock_guard<std::mutex> lock(answer.mutex);
        if (answer.abandoned) {
            return;
        }
    }
    VISIT_START start;
    start.lock = take_lock(store, hash, &start.holder);
    if (start.lock != LOCK_ANSWER::BUSY && folder_copies(store, hash, &start.copies) != 0) {
        start.copies.clear(); // out of reach: the visit goes on as with no answer
    }
    std::lock_guard<std::mutex> lock(answer.mutex);
    if (answer.abandoned) {
        if (start.lock == LOCK_ANSWER::TAKEN) {
            s.releases.insert(hash);
            release(store, s);
        }
        return;
    }
    if (start.lock == LOCK_ANSWER::TAKEN) {
        s.holding = true;
        s.held = hash;
    }
    answer.start = std::move(start);
    answer.start.answered = true;
    answer.ready.notify_all();
}

} // namespace

SHARED_FOLDER::SHARED_FOLDER(const BALLOT_STORE& places)
    : store(places), state(std::make_shared<FOLDER_STATE>()) {
    BALLOT_STORE st = store;
    std::shared_ptr<FOLDER_STATE> s = state;
    share.post([st, s] {
        recover_folder(st);
        deliver(st, *s);
    });
    share.every(DELIVERY_RETRY_MS, [st, s] { deliver(st, *s); });
    share.every(LOCK_RETRY_MS, [st, s] { release(st, *s); });
    share.every(LOCK_REFRESH_SECONDS * 1000, [st, s] { refresh(st, *s); });
}

VISIT_START begin_visit(SHARED_FOLDER& folder, const KEY_HASH& hash) {
    auto answer = std::make_shared<START_ANSWER>();
    BALLOT_STORE st = folder.store;
    std::shared_ptr<FOLDER_STATE> s = folder.state;
    folder.share.post([st, s, hash, answer] { start_job(st, *s, hash, *answer); });
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->ready.wait_for(lock, std::chrono::milliseconds(SHARE_BOUND_MS),
                                [&] { return answer->start.answered; })) {
        answer->abandoned = true;
        std::fprintf(stderr, "quelp-kiosk: the ballot folder did not answer in time: a visit "
                             "runs without its lock\n");
    }
    return answer->start;
}

void end_visit(SHARED_FOLDER& folder, const VISIT& visit) {
    BALLOT_STORE st = folder.store;
    std::shared_ptr<FOLDER_STATE> s = folder.state;
    KEY_HASH hash = visit.hash;
    bool locked = visit.locked;
    folder.share.post([st, s, hash, locked] {
        if (locked) {
            s->holding = false;
            s->releases.insert(hash);
        }
        deliver(st, *s);
        release(st, *s);
    });
}

bool close_folder(SHARED_FOLDER& folder) {
    BALLOT_STORE st = folder.store;
    std::shared_ptr<FOLDER_STATE> s = folder.state;
    folder.share.post([st, s] {
        deliver(st, *s);
        release(st, *s);
    });
    return folder.share.stop(SHARE_BOUND_MS);
}
