// Signing a visit's ballot in place, after the terminal's bytes and the record.
#include "kiosk/signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "kiosk/disk.h"

namespace {

// Signs in memory what stands in the file before SIGNATURE_OFFSET, then writes back the signature
// alone, so the votes and the record are never rewritten. The order is read, sign, write, sync,
// close, and the first step that fails gives the errno. sign_visit_ballot adds the message on
// standard error.
int sign_in_place(const std::string& path, const SIGNING_KEY& key) {
    FD fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.open()) {
        return errno;
    }
    uint8_t bytes[SIGNED_BALLOT_BYTES];
    ssize_t got = pread(fd.get(), bytes, SIGNATURE_OFFSET, 0);
    // A file that is too short sets no errno, so EINVAL stands in for it.
    if (got != SIGNATURE_OFFSET) {
        return got < 0 ? errno : EINVAL; // no record to sign
    }
    sign_ballot(key, bytes);
    if (int error =
            write_all(fd.get(), {bytes + SIGNATURE_OFFSET, SIGNATURE_BYTES}, SIGNATURE_OFFSET)) {
        return error;
    }
    if (fsync(fd.get()) != 0) {
        return errno;
    }
    return fd.close_now();
}

} // namespace

int sign_visit_ballot(const std::string& path, const SIGNING_KEY& key) {
    int error = sign_in_place(path, key);
    if (error != 0) {
        std::fprintf(stderr, "quelp-kiosk: %s: the ballot was not signed: %s\n", path.c_str(),
                     std::strerror(error));
    }
    return error;
}
