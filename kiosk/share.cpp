// The worker's thread: what was posted first, in order, then the periodic steps as they come
// due; each job in a child process that hands its answer back through a pipe.
#include "kiosk/share.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

struct PERIODIC {
    CLOCK::duration period;
    CLOCK::time_point next;
    std::function<void()> step;
};

} // namespace

struct SHARE_STATE {
    explicit SHARE_STATE(unsigned seconds) : job_seconds(seconds) {}
    const unsigned job_seconds;
    std::vector<pid_t> unreaped; // the worker's thread's own
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> steps;
    std::vector<PERIODIC> periodic;
    uint64_t posted = 0, done = 0;
    bool stopping = false, ended = false;
};

namespace {

constexpr int ANSWER_FD = 3;

// The job's answer into the pipe; every object of the job's is gone when this returns.
bool send_answer(const SHARE_JOB& job) {
    std::string answer = job();
    const char* at = answer.data();
    size_t left = answer.size();
    while (left > 0) {
        ssize_t n = write(ANSWER_FD, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        left -= size_t(n);
    }
    return true;
}

// In the job's process: only the answer's pipe stays open besides the standard ones, so the
// window's connection and the kiosk's files stay the kiosk's alone. The alarm's default action
// ends the process even in a call that waits on the share, as a fatal signal does: a moment
// after the worker's own bound, for a job whose kiosk is gone.
[[noreturn]] void run_child(const SHARE_JOB& job, int write_end, unsigned seconds) {
    alarm(seconds + 2);
    if (write_end != ANSWER_FD) {
        dup2(write_end, ANSWER_FD);
    }
    close_range(ANSWER_FD + 1, ~0U, 0);
    _exit(send_answer(job) ? 0 : 1); // no destructor of the kiosk's runs here
}

// Reads the job's answer until its process closes the pipe: false when the deadline came
// first. The kiosk keeps the bound itself, as a process that was stopped never acts on its own
// alarm.
bool read_answer(int fd, CLOCK::time_point deadline, std::string* answer) {
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - CLOCK::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        int n = poll(&ready, 1, int(std::min<int64_t>(left, 60000)));
        if (n <= 0) {
            continue; // EINTR, or the deadline looked at again
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            answer->append(buffer, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            return true;
        }
    }
}

// A job's process ended by the kiosk is waited for a moment only: one that a share holds in a
// call even a kill cannot cut short is left, and reaped by a later job.
void reap(pid_t child, std::vector<pid_t>* unreaped) {
    unreaped->push_back(child);
    auto until = CLOCK::now() + std::chrono::milliseconds(SHARE_BOUND_MS);
    for (;;) {
        std::erase_if(*unreaped, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
        bool gone = std::find(unreaped->begin(), unreaped->end(), child) == unreaped->end();
        if (gone || CLOCK::now() >= until) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The job's answer, or nothing when its process could not start or ended without one; what
// ended it is said on standard error.
std::optional<std::string> run_job(const SHARE_JOB& job, unsigned seconds,
                                   std::vector<pid_t>* unreaped) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
#ifdef QUELP_SANITIZE
    // The sanitizers' run time (GCC 12's) takes none of its locks across a fork, so a job's
    // process forked while another thread of the kiosk held one would wait for ever. Under
    // them the job's process shares the kiosk's memory (vfork) and runs as the worker's thread
    // would, which waits meanwhile: every lock it meets is held by a live thread that lets it
    // go, and nothing it allocates outlives the job. The worker reads the answer once the
    // process ended, so the pipe holds it whole; the process's own alarm is its bound.
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    pid_t child = vfork();
#else
    pid_t child = fork();
#endif
    if (child == 0) {
        close(ends[0]);
        run_child(job, ends[1], seconds);
    }
    auto deadline = CLOCK::now() + std::chrono::seconds(seconds);
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return std::nullopt;
    }
    std::string answer;
    bool whole = read_answer(ends[0], deadline, &answer);
    close(ends[0]);
    int status = 0;
    if (!whole) {
        kill(child, SIGKILL);
        reap(child, unreaped);
    } else {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Its own alarm is the bound as well, where the worker waits for the process to end.
    if (!whole || (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)) {
        std::fprintf(stderr,
                     "quelp-kiosk: a job on the ballot folder gave no answer in %u s (the folder "
                     "hangs, or the job's process was stopped): ended, its work is tried again\n",
                     seconds);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr,
                     "quelp-kiosk: a job on the ballot folder ended without an answer (%s %d): its "
                     "work is tried again\n",
                     WIFSIGNALED(status) ? "signal" : "status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        return std::nullopt;
    }
    return answer;
}

// The next step to run, taken with the lock held; empty when none is due yet.
std::function<void()> next_step(SHARE_STATE& s, CLOCK::time_point* wake) {
    if (!s.steps.empty()) {
        std::function<void()> step = std::move(s.steps.front());
        s.steps.pop_front();
        return step;
    }
    *wake = CLOCK::time_point::max();
    if (s.stopping) {
        return {};
    }
    CLOCK::time_point now = CLOCK::now();
    for (PERIODIC& p : s.periodic) {
        if (p.next <= now) {
            p.next = now + p.period;
            return p.step;
        }
        *wake = std::min(*wake, p.next);
    }
    return {};
}

void work(std::shared_ptr<SHARE_STATE> state) {
    SHARE_STATE& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        bool posted = !s.steps.empty();
        CLOCK::time_point wake;
        std::function<void()> step = next_step(s, &wake);
        if (step) {
            lock.unlock();
            step();
            lock.lock();
            // wait() counts what was posted before it against what has run: a periodic step
            // was never posted, and counting it would end a wait before its steps ran.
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

SHARE::SHARE(unsigned job_seconds)
    : state_(std::make_shared<SHARE_STATE>(job_seconds)), thread_(work, state_) {}

SHARE::~SHARE() {
    if (thread_.joinable()) {
        stop(SHARE_BOUND_MS);
    }
}

SHARE_POST SHARE::poster() const {
    SHARE_POST poster;
    poster.state_ = state_;
    return poster;
}

void SHARE_POST::post(std::function<void()> step) const {
    std::shared_ptr<SHARE_STATE> state = state_.lock();
    if (!state) {
        return;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->steps.push_back(std::move(step));
    state->posted++;
    state->changed.notify_all();
}

void SHARE_POST::post_bytes(SHARE_JOB job, SHARE_DONE done) const {
    std::shared_ptr<SHARE_STATE> state = state_.lock();
    if (!state) {
        return;
    }
    // The state outlives the worker's thread, which alone runs the step.
    SHARE_STATE* s = state.get();
    post([job = std::move(job), done = std::move(done), s] {
        done(run_job(job, s->job_seconds, &s->unreaped));
    });
}

void SHARE::every(int64_t period_ms, std::function<void()> step) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto period = std::chrono::milliseconds(period_ms);
    state_->periodic.push_back({period, CLOCK::now() + period, std::move(step)});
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
