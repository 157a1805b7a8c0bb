// The watch's look at the ballots between two counts: one number that changes whenever what
// the walk would read changes, taken without a walk while the kernel's notices allow (look.cpp
// says what that rests on). Only --watch looks.
#pragma once

#include "tools/quelp-tally/ballots.h"
#include "tools/quelp-tally/outputs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelp {

// What a look at the ballots under `paths` sees without reading any: each ballot file's
// name, inode, size and times, folded into one number, which changes whenever a file is
// added, removed, replaced or written.
uint64_t look_at_ballots(const std::vector<std::string>& paths);
// The watch's look, kept from one round to the next: the number look_at_ballots gives, taken
// without a walk while the kernel's notices tell of no change under `paths` that the walk
// would see, where they tell of every change.
class BallotLook {
  public:
    BallotLook() = default;
    ~BallotLook() { forget(); }
    BallotLook(const BallotLook&) = delete;
    BallotLook& operator=(const BallotLook&) = delete;

    uint64_t look(const std::vector<std::string>& paths);
    // Whether the next look may be answered from the notices; the walks made so far.
    bool noticing() const { return noticing_; }
    uint64_t walks() const { return walks_; }

  private:
    uint64_t walk(const std::vector<std::string>& paths);
    bool watch(const WalkedFolder& folder);
    bool news();
    bool same_tops() const;
    void forget();

    int notices_ = -1;                   // inotify
    int mounts_ = -1;                    // the mount table, which says when a mount comes or goes
    std::map<int, std::string> folders_; // watched, by watch descriptor
    std::vector<std::string> paths_;
    std::vector<FileId> tops_; // what each path led to
    uint64_t last_ = 0;
    bool noticing_ = false;
    uint64_t walks_ = 0;
};

} // namespace quelp
