// The share worker: a thread of the kiosk that runs every operation on the ballot folder, one
// after another, so that a folder that hangs (a server stopped, a hard NFS mount, an SMB stall)
// holds up this thread alone. No frame of a screen and no step of a visit waits on it for
// longer than SHARE_BOUND_MS; what cannot wait stays in the spool on the local disk, which is
// the truth until a delivery has gone through whole.
//
// For other parts of the kiosk: post() a job, or run one every() so often; a job is any
// function, run on the worker's thread only. What it finds goes back through what it captures
// (an atomic the screens read, or a mutex of its own), never by touching the screens; a job
// must not wait for the caller. Jobs that the folder hangs simply run later, in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// The longest a screen or a visit waits for an answer from the ballot folder.
constexpr int64_t SHARE_BOUND_MS = 1000;

struct SHARE_STATE; // the queue and the worker's progress, shared with its thread

class SHARE {
  public:
    SHARE();
    SHARE(const SHARE&) = delete;
    SHARE& operator=(const SHARE&) = delete;
    // stop(SHARE_BOUND_MS), unless it was stopped already.
    ~SHARE();
    // job runs after every job posted before it; post returns at once.
    void post(std::function<void()> job);
    // job runs every period_ms, the first time period_ms from now, between the posted jobs.
    void every(int64_t period_ms, std::function<void()> job);
    // Waits until every job posted before has run, at most bound_ms: true when they have.
    bool wait(int64_t bound_ms);
    // Ends the worker once the jobs posted before have run, waiting at most bound_ms: true when
    // it ended. False when the folder still holds it up: the thread is then left to itself,
    // and the process has to end with _exit, as a thread in a hung call would keep it alive.
    bool stop(int64_t bound_ms);

  private:
    std::shared_ptr<SHARE_STATE> state_; // the thread may outlive this
    std::thread thread_;
};
