// Work shared out over the processors, for the tally's long lists: the signatures of a party's
// ballots and the hashes of its key list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quelp {

// start() hands `count` items to the workers and returns, so that the caller goes on with its
// own work; finish() takes part and returns once `each` has run for every item.
class ParallelItems {
  public:
    explicit ParallelItems(unsigned workers);
    ~ParallelItems();
    ParallelItems(const ParallelItems&) = delete;
    ParallelItems& operator=(const ParallelItems&) = delete;
    void start(size_t count, std::function<void(size_t item)> each);
    void finish();

  private:
    void work();
    void run_items(const std::function<void(size_t)>& each, size_t count);
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::function<void(size_t)> each_;
    size_t count_ = 0, done_ = 0;
    std::atomic<size_t> next_{0};
    unsigned active_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace quelp
