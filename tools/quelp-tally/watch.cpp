// The watch: the party's results kept up to date until a signal ends it. The inputs are looked
// at every few seconds, since a share's other machines change files without any notice
// reaching this one, and read again when the look shows a change; results are written when
// they change, reports said once.
#include "tools/quelp-tally/run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>

#include "formats/status.h"
#include "tools/quelp-tally/look.h"
#include "tools/quelp-tally/result_formats.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

// SIGINT, SIGTERM and SIGHUP held back while the watch runs, so that one arriving during a
// round ends the watch after it instead of in the middle of a write.
class SignalWait {
  public:
    SignalWait() {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set_, s);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    // A second signal that came during the last round is taken too: the watch has ended.
    ~SignalWait() {
        timespec none{};
        while (sigtimedwait(&set_, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;

    // False when a signal came before the time was up.
    bool wait(int seconds) {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += seconds;
        for (;;) {
            timespec now, left;
            clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) {
                left.tv_nsec += 1000000000;
                --left.tv_sec;
            }
            if (left.tv_sec < 0) {
                return true;
            }
            if (sigtimedwait(&set_, nullptr, &left) > 0) {
                return false;
            }
            if (errno == EAGAIN) {
                return true;
            }
        }
    }

  private:
    sigset_t set_;
    sigset_t old_;
};

// A look; one at a path that is missing is a look too, and the read that follows says what
// is wrong, in the order the round reads its inputs.
template <class LOOK> uint64_t look_or_error(LOOK look) {
    try {
        return look();
    } catch (const FormatError& e) {
        return std::hash<std::string>()(e.what());
    }
}

// A look at all that the count comes from: the ballots (look.cpp), the data files and the
// close of voting, by the same marks.
uint64_t look_at_inputs(const Options& o, BallotLook& ballots) {
    std::vector<std::string> files = data_files(o);
    files.erase(std::remove(files.begin(), files.end(), std::string()), files.end());
    for (const std::string& folder : o.ballots) {
        if (fs::is_directory(folder)) {
            files.push_back((fs::path(folder) / CLOSED_FILE).string());
        }
    }
    uint64_t look = look_or_error([&] { return ballots.look(o.ballots); });
    for (const std::string& file : files) {
        look = look * 31 + look_or_error([&] { return look_at_ballots({file}); });
    }
    return look;
}

// When the ballots must be counted again: after any change the look saw, and until a count
// began SETTLE_SECONDS after the look that first saw them as they are, since a write within
// the same tick of the file system's clock as the one before it changes no time (look.cpp).
class ReadSchedule {
  public:
    static constexpr double SETTLE_SECONDS = 2.5;

    bool must_read(uint64_t look, double now) {
        if (!looked_ || look != look_) {
            looked_ = true;
            look_ = look;
            seen_since_ = now;
        }
        return !read_ || read_look_ != look_ || read_at_ < seen_since_ + SETTLE_SECONDS;
    }
    // A read that began at `at`, after the look given to must_read.
    void read(double at) {
        read_ = true;
        read_look_ = look_;
        read_at_ = at;
    }
    void failed() { read_ = false; }

  private:
    bool looked_ = false, read_ = false;
    uint64_t look_ = 0, read_look_ = 0;
    double seen_since_ = 0, read_at_ = 0;
};

// The reports said so far, by a 64-bit hash of their line: 8 bytes each, however many.
class SaidOnce {
  public:
    void say(ReportLines& lines, const std::string& line) {
        const uint64_t h = line_hash(line);
        if (!std::binary_search(said_.begin(), said_.end(), h)) {
            lines.add(line);
        }
        now_.push_back(h);
    }
    // The round done: what it said is what the next compares with.
    void round_done() {
        std::sort(now_.begin(), now_.end());
        said_.swap(now_);
        now_.clear();
    }
    // A round that failed on the way, or that said only what it found beside a kept count:
    // what it said was said all the same, and what it did not say may still hold.
    void round_added() {
        said_.insert(said_.end(), now_.begin(), now_.end());
        std::sort(said_.begin(), said_.end());
        now_.clear();
    }

  private:
    static uint64_t line_hash(const std::string& line) {
        uint64_t h = 0xcbf29ce484222325ull; // FNV-1a
        for (unsigned char c : line) {
            h = (h ^ c) * 0x100000001b3ull;
        }
        return h;
    }
    std::vector<uint64_t> said_, now_;
};

// What the last rounds showed, so that only news reaches the organiser.
class Watch {
  public:
    Watch(const Options& o, std::ostream& err, const WatchClock& clock)
        : o_(o), err_(err), clock_(clock) {}

    // One round; false when it failed, its message said unless the last round said it.
    bool round() {
        try {
            if (schedule_.must_read(look_at_inputs(o_, look_), clock_())) {
                counted_.reset();
            }
            read();
            if (changed()) {
                write_outputs(results_);
                written_ = results_;
                written_ids_ = current_ids();
                err_ << "quelp-tally: results written, " << ballots_counted(ballots_) << "\n";
            }
            error_.clear();
            return true;
        } catch (const FormatError& e) {
            schedule_.failed();
            counted_.reset();
            said_.round_added();
            if (e.what() != error_) {
                err_ << error_line(e) << "\n";
            }
            error_ = e.what();
            return false;
        }
    }

  private:
    // The round's results, the ballots counted again unless the count is kept.
    void read() {
        const double started = clock_();
        const bool counting = !counted_;
        ReportLines lines(err_);
        Round round = tally_round(
            o_, [&](const Problem& p) { said_.say(lines, problem_line(p)); }, &counted_);
        if (counting) {
            said_.round_done();
            schedule_.read(started);
        } else {
            said_.round_added();
        }
        results_ = std::move(round.files);
        ballots_ = round.ballots;
    }

    // New results, or an output replaced or removed by someone else since it was written.
    bool changed() const { return results_ != written_ || current_ids() != written_ids_; }

    std::vector<std::optional<FileId>> current_ids() const {
        std::vector<std::optional<FileId>> ids;
        for (const Output& out : written_) {
            ids.push_back(file_id(out.path));
        }
        return ids;
    }

    const Options& o_;
    std::ostream& err_;
    const WatchClock& clock_;
    BallotLook look_;
    ReadSchedule schedule_;
    std::optional<Tally> counted_; // the last count, while the look finds no change
    SaidOnce said_;
    std::vector<Output> results_, written_;
    uint64_t ballots_ = 0;
    std::vector<std::optional<FileId>> written_ids_;
    std::string error_;
};

} // namespace

double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

int watch_tally(const Options& o, std::ostream& err, const WatchWait& wait,
                const WatchClock& clock) {
    Watch watch(o, err, clock);
    if (!watch.round()) {
        return 2;
    }
    while (wait(o.every)) {
        watch.round();
    }
    return watch.round() ? 0 : 2;
}

int run_tally(const Options& o, std::ostream& out, std::ostream& err) {
    if (!o.watch || o.help || o.version) {
        return run_tally(o, out, err, WatchWait());
    }
    SignalWait signals;
    return run_tally(
        o, out, err, [&](int seconds) { return signals.wait(seconds); }, monotonic_seconds);
}

} // namespace quelp
