// The worker's thread: posted jobs first, in order, then the periodic ones as they come due.
#include "kiosk/share.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

struct PERIODIC {
    CLOCK::duration period;
    CLOCK::time_point next;
    std::function<void()> job;
};

} // namespace

struct SHARE_STATE {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::vector<PERIODIC> periodic;
    uint64_t posted = 0, done = 0;
    bool stopping = false, ended = false;
};

namespace {

// The next job to run, taken with the lock held; empty when none is due yet.
std::function<void()> next_job(SHARE_STATE& s, CLOCK::time_point* wake) {
    if (!s.jobs.empty()) {
        std::function<void()> job = std::move(s.jobs.front());
        s.jobs.pop_front();
        return job;
    }
    *wake = CLOCK::time_point::max();
    if (s.stopping) {
        return {};
    }
    CLOCK::time_point now = CLOCK::now();
    for (PERIODIC& p : s.periodic) {
        if (p.next <= now) {
            p.next = now + p.period;
            return p.job;
        }
        *wake = std::min(*wake, p.next);
    }
    return {};
}

void work(std::shared_ptr<SHARE_STATE> state) {
    SHARE_STATE& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        bool posted = !s.jobs.empty();
        CLOCK::time_point wake;
        std::function<void()> job = next_job(s, &wake);
        if (job) {
            lock.unlock();
            job();
            lock.lock();
            s.done += posted ? 1 : 0;
            s.changed.notify_all();
        } else if (s.stopping) {
            s.ended = true;
            s.changed.notify_all();
            return;
        } else {
            s.changed.wait_until(lock, wake);
        }
    }
}

} // namespace

SHARE::SHARE() : state_(std::make_shared<SHARE_STATE>()), thread_(work, state_) {}

SHARE::~SHARE() {
    if (thread_.joinable()) {
        stop(SHARE_BOUND_MS);
    }
}

void SHARE::post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    state_->posted++;
    state_->changed.notify_all();
}

void SHARE::every(int64_t period_ms, std::function<void()> job) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto period = std::chrono::milliseconds(period_ms);
    state_->periodic.push_back({period, CLOCK::now() + period, std::move(job)});
    state_->changed.notify_all();
}

bool SHARE::wait(int64_t bound_ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    uint64_t ticket = state_->posted;
    return state_->changed.wait_for(lock, std::chrono::milliseconds(bound_ms),
                                    [&] { return state_->done >= ticket; });
}

bool SHARE::stop(int64_t bound_ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    bool ended = state_->changed.wait_for(lock, std::chrono::milliseconds(bound_ms),
                                          [&] { return state_->ended; });
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return ended;
}
