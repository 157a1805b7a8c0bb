// The share worker: every operation on the ballot folder runs here, one after another, beside
// the screens and the visits, so that a folder that hangs (a server stopped, a hard NFS mount,
// an SMB stall) holds up the worker alone. No frame of a screen and no step of a visit waits
// on it for longer than SHARE_BOUND_MS; what cannot wait stays in the spool on the local disk,
// which is the truth until a delivery has gone through whole.
//
// The worker is a thread of the kiosk, and each job that touches the folder runs in a process
// of its own, forked for it: a call the kernel cannot interrupt (a FUSE request already with its
// server) then holds that process only, never the kiosk's, which ends when it is asked to while
// the job's process finishes when the folder answers. What a job finds comes back as the answer
// it returns (kiosk/job_answer.h), to a function that runs on the worker's thread.
//
// For other parts of the kiosk (a status file, the close of voting): post_job() what touches the
// folder, post() or every() what only looks at the kiosk's own state (a step that posts keeps a
// SHARE_POST, never the SHARE); what goes back to the
// screens goes through an atomic or a mutex of the caller's own. Jobs that the folder holds up
// run later, in their order; a job's process must not wait for the kiosk.
//
// A job's process that has not answered within SHARE_JOB_SECONDS is ended by the worker, which
// keeps that bound on its own clock (a share that hangs that long, a process that cannot go on
// or was stopped); it also ends itself at the bound, should the kiosk be gone. Its job counts
// as unanswered, said on standard error, and what it was for is tried again as when the folder
// refuses it; the worker goes on with the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "kiosk/job_answer.h"

// The longest a screen or a visit waits for an answer from the ballot folder.
constexpr int64_t SHARE_BOUND_MS = 1000;
// The longest a job's process runs: well above what a share takes to answer when it answers at
// all (a server restarted, a network cut that the connection outlives, a backlog delivered).
constexpr unsigned SHARE_JOB_SECONDS = 120;

struct SHARE_STATE; // the queue and the worker's progress, shared with its thread

using SHARE_JOB = std::function<std::string()>;
using SHARE_DONE = std::function<void(std::optional<std::string> answer)>;

// Posts to the worker from anywhere, its own steps included: it stays safe to use after the
// SHARE went (what it posts then is dropped), so a step may keep one.
class SHARE_POST {
  public:
    // step runs on the worker's thread after everything posted before it; it must not touch
    // the folder (it may post jobs). post returns at once.
    void post(std::function<void()> step) const;
    // job runs in a process of its own after everything posted before it, and may touch the
    // folder; the answer it returns goes to done on the worker's thread, or nothing
    // (std::nullopt) when its process ended without a whole answer (a crash, a signal). A job
    // that returns nothing has a done that takes nothing, called once its process ended.
    template <typename JOB, typename DONE> void post_job(JOB job, DONE done) const {
        using ANSWER = std::invoke_result_t<JOB&>;
        if constexpr (std::is_void_v<ANSWER>) {
            post_bytes(
                [job] {
                    job();
                    return std::string();
                },
                [done](std::optional<std::string>) { done(); });
        } else {
            post_bytes(
                [job] {
                    ANSWER answer = job();
                    return answer_bytes(answer);
                },
                [done](std::optional<std::string> bytes) {
                    done(bytes ? answer_of<ANSWER>(*bytes) : std::nullopt);
                });
        }
    }

  private:
    friend class SHARE;
    // The job's answer as the bytes its process hands back.
    void post_bytes(SHARE_JOB job, SHARE_DONE done) const;
    std::weak_ptr<SHARE_STATE> state_;
};

class SHARE {
  public:
    explicit SHARE(unsigned job_seconds = SHARE_JOB_SECONDS);
    SHARE(const SHARE&) = delete;
    SHARE& operator=(const SHARE&) = delete;
    // stop(SHARE_BOUND_MS), unless it was stopped already.
    ~SHARE();
    SHARE_POST poster() const;
    void post(std::function<void()> step) { poster().post(std::move(step)); }
    template <typename JOB, typename DONE> void post_job(JOB job, DONE done) {
        poster().post_job(std::move(job), std::move(done));
    }
    // step runs on the worker's thread every period_ms, the first time period_ms from now.
    void every(int64_t period_ms, std::function<void()> step);
    // Waits until everything posted before has run, at most bound_ms: true when it has.
    bool wait(int64_t bound_ms);
    // Ends the worker once everything posted before has run, waiting at most bound_ms: true
    // when it ended. False when the folder still holds a job up: the thread is left waiting
    // for the job's process, which does not keep the kiosk from ending.
    bool stop(int64_t bound_ms);

  private:
    std::shared_ptr<SHARE_STATE> state_; // the thread may outlive this
    std::thread thread_;
};
