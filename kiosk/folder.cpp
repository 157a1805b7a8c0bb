// The kiosk's jobs on the share worker, and what it keeps of the folder between them. The
// jobs run in processes of their own and answer in bytes; what they leave to keep (a lock held,
// removals still to do, the folder's last refusal) is kept on the worker's thread only.
#include "kiosk/folder.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <unistd.h>

#include "formats/data_file.h"
#include "kiosk/delivery.h"
#include "kiosk/disk.h"

struct FOLDER_STATE {
    std::string problem;  // why the folder last refused a ballot, said once
    bool holding = false; // a visit runs on this terminal's lock of held
    KEY_HASH held{};
    std::set<KEY_HASH> releases; // locks whose removal the folder refused so far
};

namespace {

using STATE = std::shared_ptr<FOLDER_STATE>;

std::string hash_bytes(const KEY_HASH& hash) {
    return std::string(hash.begin(), hash.end());
}

// Delivers the spool, when anything waits there, and says what the folder does about it.
void deliver(const SHARE_POST& share, const BALLOT_STORE& store, const STATE& s) {
    if (names_ending(store.spool, ".vte").empty()) {
        return;
    }
    share.post_job(
        [store] {
            DELIVERY_ROUND round = deliver_waiting(store);
            std::string answer;
            put_number(&answer, round.delivered);
            put_number(&answer, round.error);
            put_bytes(&answer, round.refused);
            return answer;
        },
        [store, s](std::optional<std::string> answer) {
            std::string_view at = answer ? *answer : std::string_view();
            int64_t delivered = 0, error = 0;
            std::string refused;
            bool answered = take_number(&at, &delivered) && take_number(&at, &error) &&
                            take_bytes(&at, &refused);
            if (!answered || error != 0) {
                std::string now = answered ? refused + ": " + file_error_text(int(error))
                                           : store.folder + ": no answer in time";
                if (now != s->problem) {
                    std::fprintf(stderr,
                                 "quelp-kiosk: the ballot folder cannot be written (%s): ballots "
                                 "wait in %s\n",
                                 now.c_str(), store.spool.c_str());
                }
                s->problem = now;
            } else if (delivered > 0 && !s->problem.empty()) {
                std::fprintf(stderr, "quelp-kiosk: the ballot folder %s takes ballots again\n",
                             store.folder.c_str());
                s->problem.clear();
            }
        });
}

// Removes the locks that wait to be removed; those the folder took off go from the list.
void release(const SHARE_POST& share, const BALLOT_STORE& store, const STATE& s) {
    if (s->releases.empty()) {
        return;
    }
    std::set<KEY_HASH> locks = s->releases;
    share.post_job(
        [store, locks] {
            std::string answer;
            for (const KEY_HASH& hash : locks) {
                if (release_lock(store, hash) == 0) {
                    put_bytes(&answer, hash_bytes(hash));
                }
            }
            return answer;
        },
        [s](std::optional<std::string> answer) {
            std::string_view at = answer ? *answer : std::string_view();
            for (std::string gone; take_bytes(&at, &gone) && gone.size() == sizeof(KEY_HASH);) {
                KEY_HASH hash;
                std::memcpy(hash.data(), gone.data(), hash.size());
                s->releases.erase(hash);
            }
        });
}

void refresh(const SHARE_POST& share, const BALLOT_STORE& store, const STATE& s) {
    if (!s->holding) {
        return;
    }
    KEY_HASH hash = s->held;
    share.post_job(
        [store, hash] {
            std::string answer;
            put_number(&answer, refresh_lock(store, hash));
            return answer;
        },
        [s, hash](std::optional<std::string> answer) {
            std::string_view at = answer ? *answer : std::string_view();
            int64_t error = 0;
            if (take_number(&at, &error) && error == ENOENT && s->holding && s->held == hash) {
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
// the terminal's that ran meanwhile could have seen it.
std::string start_job(const BALLOT_STORE& store, const KEY_HASH& hash, pid_t kiosk) {
    VISIT_START start;
    start.lock = take_lock(store, hash, &start.holder);
    if (start.lock == LOCK_ANSWER::TAKEN && getppid() != kiosk) {
        release_lock(store, hash);
        return std::string();
    }
    if (start.lock != LOCK_ANSWER::BUSY && folder_copies(store, hash, &start.copies) != 0) {
        start.copies.clear(); // out of reach: the visit goes on as with no answer
    }
    std::string answer;
    put_number(&answer, int64_t(start.lock));
    put_bytes(&answer, start.holder);
    for (const std::vector<uint8_t>& copy : start.copies) {
        put_bytes(&answer, std::string(copy.begin(), copy.end()));
    }
    return answer;
}

VISIT_START read_start(std::string_view at) {
    VISIT_START start;
    int64_t lock;
    if (!take_number(&at, &lock) || !take_bytes(&at, &start.holder)) {
        return start;
    }
    start.lock = LOCK_ANSWER(lock);
    for (std::string copy; take_bytes(&at, &copy);) {
        start.copies.emplace_back(copy.begin(), copy.end());
    }
    start.answered = true;
    return start;
}

void start_done(const SHARE_POST& share, const BALLOT_STORE& store, const STATE& s,
                const KEY_HASH& hash, START_ANSWER& answer, std::optional<std::string> bytes) {
    VISIT_START start = read_start(bytes ? *bytes : std::string_view());
    std::lock_guard<std::mutex> lock(answer.mutex);
    // A job that ended without an answer may have taken the lock before it ended.
    if (!start.answered || (start.lock == LOCK_ANSWER::TAKEN && answer.abandoned)) {
        s->releases.insert(hash);
        release(share, store, s);
    } else if (start.lock == LOCK_ANSWER::TAKEN) {
        s->holding = true;
        s->held = hash;
    }
    if (!answer.abandoned) {
        answer.start = std::move(start);
        answer.start.answered = true;
        answer.ready.notify_all();
    }
}

} // namespace

SHARED_FOLDER::SHARED_FOLDER(const BALLOT_STORE& places)
    : store(places), state(std::make_shared<FOLDER_STATE>()) {
    BALLOT_STORE st = store;
    STATE s = state;
    SHARE_POST sh = share.poster();
    share.post_job(
        [st] {
            recover_folder(st);
            return std::string();
        },
        [sh, st, s](std::optional<std::string>) { deliver(sh, st, s); });
    share.every(DELIVERY_RETRY_MS, [sh, st, s] { deliver(sh, st, s); });
    share.every(LOCK_RETRY_MS, [sh, st, s] { release(sh, st, s); });
    share.every(LOCK_REFRESH_SECONDS * 1000, [sh, st, s] { refresh(sh, st, s); });
}

VISIT_START begin_visit(SHARED_FOLDER& folder, const KEY_HASH& hash) {
    auto answer = std::make_shared<START_ANSWER>();
    BALLOT_STORE st = folder.store;
    STATE s = folder.state;
    SHARE_POST sh = folder.share.poster();
    pid_t kiosk = getpid();
    folder.share.post_job([st, hash, kiosk] { return start_job(st, hash, kiosk); },
                          [sh, st, s, hash, answer](std::optional<std::string> bytes) {
                              start_done(sh, st, s, hash, *answer, std::move(bytes));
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

void end_visit(SHARED_FOLDER& folder, const VISIT& visit) {
    BALLOT_STORE st = folder.store;
    STATE s = folder.state;
    SHARE_POST sh = folder.share.poster();
    KEY_HASH hash = visit.hash;
    bool locked = visit.locked;
    folder.share.post([sh, st, s, hash, locked] {
        if (locked) {
            s->holding = false;
            s->releases.insert(hash);
        }
        deliver(sh, st, s);
        release(sh, st, s);
    });
}

bool close_folder(SHARED_FOLDER& folder, const std::function<void()>& last) {
    BALLOT_STORE st = folder.store;
    STATE s = folder.state;
    SHARE_POST sh = folder.share.poster();
    folder.share.post([sh, st, s] {
        deliver(sh, st, s);
        release(sh, st, s);
    });
    last(); // its steps run after the one above, so its jobs after those that one posts
    return folder.share.stop(SHARE_BOUND_MS);
}
