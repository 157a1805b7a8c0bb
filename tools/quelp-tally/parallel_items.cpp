// The workers of ParallelItems: each batch's items taken one at a time from a shared counter,
// so that a slow item holds up no other worker.
#include "tools/quelp-tally/parallel_items.h"

namespace quelp {

// Workers start at once and sleep in work() until start() raises generation_. With zero workers
// the class still works: finish() then runs the whole batch on the calling thread.
ParallelItems::ParallelItems(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

// stop_ is set under the mutex, so a worker between testing the condition and going to sleep
// cannot miss the wake.
ParallelItems::~ParallelItems() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void ParallelItems::start(size_t count, std::function<void(size_t item)> each) {
    std::unique_lock<std::mutex> lock(mutex_);
    // No worker may still take items of the batch before.
    idle_.wait(lock, [this] { return active_ == 0; });
    each_ = std::move(each);
    count_ = count;
    done_ = 0;
    next_ = 0;
    // Each worker compares this with the last generation it saw, so it joins a batch at most once,
    // even when it wakes late.
    ++generation_;
    lock.unlock();
    wake_.notify_all();
}

void ParallelItems::run_items(const std::function<void(size_t)>& each, size_t count) {
    size_t ran = 0;
    // Each index is handed out once. Every runner also draws one index past the end and drops it:
    // 3 items and 2 runners leave next_ at 5.
    for (size_t i = next_++; i < count; i = next_++) {
        each(i);
        ++ran;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += ran;
    idle_.notify_all();
}

void ParallelItems::finish() {
    std::function<void(size_t)> each;
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        each = each_;
        count = count_;
    }
    run_items(each, count);
    std::unique_lock<std::mutex> lock(mutex_);
    // done_ counts finished items, not idle workers.
    idle_.wait(lock, [this] { return done_ == count_; });
}

void ParallelItems::work() {
    uint64_t seen = 0;
    for (;;) {
        std::function<void(size_t)> each;
        size_t count;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) {
                return;
            }
            seen = generation_;
            each = each_;
            count = count_;
            ++active_;
        }
        run_items(each, count);
        std::lock_guard<std::mutex> lock(mutex_);
        --active_;
        idle_.notify_all();
    }
}

} // namespace quelp
