// The watch: the party's standings kept up to date until the deadline. The inputs are read
// again every few seconds, since a share's other machines change files without any notice
// reaching this one; results are written when they change, reports said once.
#include "tools/quelp-tally/run.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <set>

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

std::string problem_line(const Problem& p) {
    return p.path + ": " + p.what;
}

// What the last rounds showed, so that only news reaches the organiser.
class Watch {
  public:
    Watch(const Options& o, std::ostream& err) : o_(o), err_(err) {}

    // One round; false when it failed, its message said unless the last round said it.
    bool round() {
        try {
            Round round = tally_round(o_);
            say_new_problems(round.problems);
            if (changed(round)) {
                write_outputs(round.files);
                written_ = round.files;
                written_ids_ = current_ids();
                err_ << "quelp-tally: results written, " << ballots_counted(round.ballots) << "\n";
            }
            error_.clear();
            return true;
        } catch (const FormatError& e) {
            if (e.what() != error_) {
                err_ << "quelp-tally: " << e.what() << "\n";
            }
            error_ = e.what();
            return false;
        }
    }

  private:
    void say_new_problems(const std::vector<Problem>& problems) {
        std::set<std::string> now;
        for (const Problem& p : problems) {
            std::string line = problem_line(p);
            if (!said_.count(line)) {
                err_ << line << "\n";
            }
            now.insert(line);
        }
        said_.swap(now);
    }

    // New results, or an output replaced or removed by someone else since it was written.
    bool changed(const Round& round) const {
        return round.files != written_ || current_ids() != written_ids_;
    }

    std::vector<std::optional<FileId>> current_ids() const {
        std::vector<std::optional<FileId>> ids;
        for (const Output& out : written_) {
            ids.push_back(file_id(out.path));
        }
        return ids;
    }

    const Options& o_;
    std::ostream& err_;
    std::vector<Output> written_;
    std::vector<std::optional<FileId>> written_ids_;
    std::set<std::string> said_;
    std::string error_;
};

} // namespace

int watch_tally(const Options& o, std::ostream& err, const WatchWait& wait) {
    Watch watch(o, err);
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
    return run_tally(o, out, err, [&](int seconds) { return signals.wait(seconds); });
}

} // namespace quelp
