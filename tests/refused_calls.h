// Calls of the C library on files that a test makes fail as a network share fails them: a share
// without hard links (link: EPERM), without a rename that keeps an existing name
// (renameat2 with flags: EINVAL), or gone between two steps of a write (EIO), as the code under
// test meets it, in the test's process and in those it forks.
#pragma once

#include <initializer_list>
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
