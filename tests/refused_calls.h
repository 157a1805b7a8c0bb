// Calls of the C library on files that a test makes fail as a network share fails them: a share
// without hard links (link: EPERM), without a rename that keeps an existing name
// (renameat2 with flags: EINVAL), or gone between two steps of a write (EIO), as the code under
// test meets it, in the test's process and in those it forks; or hang, as a share that stopped
// answering holds them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// LINK is link and linkat, RENAME rename and renameat, UNLINK unlink and unlinkat; RENAMEAT2
// the rename that may keep an existing name.
enum class FILE_CALL { LINK, RENAMEAT2, RENAME, UNLINK };

// While it lives, each of calls fails with error and changes nothing.
class REFUSED_CALLS {
  public:
    REFUSED_CALLS(std::initializer_list<FILE_CALL> calls, int error);
    REFUSED_CALLS(const REFUSED_CALLS&) = delete;
    REFUSED_CALLS& operator=(const REFUSED_CALLS&) = delete;
    ~REFUSED_CALLS();

  private:
    std::vector<FILE_CALL> calls_;
};

// While it lives, each of calls waits until a file at `until` exists, then does what it does; a
// process forked while it lived waits all the same after it is gone.
class HELD_CALLS {
  public:
    HELD_CALLS(std::initializer_list<FILE_CALL> calls, const std::string& until);
    HELD_CALLS(const HELD_CALLS&) = delete;
    HELD_CALLS& operator=(const HELD_CALLS&) = delete;
    ~HELD_CALLS();

  private:
    std::vector<FILE_CALL> calls_;
};
