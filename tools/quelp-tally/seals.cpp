// A kiosk's ballot counts only as its terminal signed and delivered it: the enrolment looked up
// by the records' terminal field, each signature checked (tens of microseconds a ballot, so the
// walk hands them out over the processors while it reads on), and the work sharing itself.
#include "tools/quelp-tally/tally.h"

#include <cstring>

namespace quelp {

TerminalField terminal_field(const std::string& name) {
    TerminalField field{};
    std::memcpy(field.data(), name.data(), std::min(name.size(), field.size()));
    return field;
}

void enrol_terminals(Tally& tally, const ENROLMENT& enrolment) {
    Enrolled enrolled;
    for (const auto& [name, key] : enrolment.keys) {
        enrolled.keys[terminal_field(name)].push_back(key);
    }
    for (const auto& [name, from] : enrolment.left_out) {
        enrolled.left_out[terminal_field(name)] = from;
    }
    tally.enrolled = std::move(enrolled);
}

Seal seal_of(const Tally& tally, const BallotRead& read, const std::string& path) {
    if (!read.signature) {
        return Seal::UNSIGNED;
    }
    if (!tally.enrolled) {
        return Seal::NO_ENROLMENT;
    }
    TerminalField field;
    std::memcpy(field.data(), read.record->terminal, field.size());
    const auto keys = tally.enrolled->keys.find(field);
    if (keys == tally.enrolled->keys.end()) {
        return Seal::NOT_ENROLLED;
    }
    uint8_t bytes[SIGNED_BALLOT_BYTES];
    std::memcpy(bytes, read.ballot.data(), BALLOT_BYTES);
    std::memcpy(bytes + VISIT_RECORD_OFFSET, &*read.record, sizeof(VISIT_RECORD));
    std::memcpy(bytes + SIGNATURE_OFFSET, read.signature->data(), SIGNATURE_BYTES);
    for (const PUBLIC_KEY& key : keys->second) {
        if (signature_good(bytes, key)) {
            return in_its_place(path, *read.record) ? Seal::GOOD : Seal::ELSEWHERE;
        }
    }
    return Seal::FORGED;
}

ParallelItems::ParallelItems(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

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
    ++generation_;
    lock.unlock();
    wake_.notify_all();
}

void ParallelItems::run_items(const std::function<void(size_t)>& each, size_t count) {
    size_t ran = 0;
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
