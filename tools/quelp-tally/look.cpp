// The watch's look at the ballots between two reads: what it may trust of a file it read
// before, so that a round in which nothing changed costs a listing and a stat per file
// instead of opening and reading every one.
//
// What is trusted: a ballot file whose name, inode, size, mtime and ctime are all as they were
// holds what it held. Every way a ballot changes moves one of them: a kiosk delivers by
// writing a temporary file and renaming it over the old one, so the name then stands for
// another inode, and the folder's listing itself changes; a file written in place (a plain
// terminal's ballot copied over another) keeps its inode but takes a new ctime, which no
// program can set back, and mostly a new mtime and size.
//
// Why that holds on a share: on NFS, opening a folder checks its attributes with the server
// (close-to-open), so a folder that a rename changed is listed again from the server, whose
// listing also refreshes the attributes of every file in it; a file written in place is seen
// once the client's attribute cache of that file expires (acregmin to acregmax, 3 to 60
// seconds by default: mount with actimeo no longer than the watch's period to see it within
// one round). On SMB the client asks the server again after actimeo (1 second by default),
// or holds a lease that the server breaks when another machine writes the file.
//
// What is not trusted: times are kept to a granule (a nanosecond locally, a second over SFTP
// or an older server, two seconds on FAT), so a file written twice within one granule, the
// same size both times, looks the same after the second write. The watch therefore reads
// again after any change until a read has begun at least SETTLE_SECONDS after the look that
// first saw the files as they are (watch.cpp): from then on any write stamps a later time.
#include "tools/quelp-tally/tally.h"

#include <cstring>
#include <sys/stat.h>

namespace quelp {

namespace {

// 64-bit multiply-xorshift, as ballot_hash: changes show, nothing here is a secret.
struct Fold {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    void add(uint64_t word) {
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    void add(const std::string& text) {
        for (size_t at = 0; at < text.size(); at += 8) {
            uint64_t word = 0;
            std::memcpy(&word, text.data() + at, std::min<size_t>(8, text.size() - at));
            add(word);
        }
        add(text.size());
    }
    void add(const timespec& t) {
        add(uint64_t(t.tv_sec));
        add(uint64_t(t.tv_nsec));
    }
};

} // namespace

uint64_t look_at_ballots(const std::vector<std::string>& paths) {
    Fold fold;
    for_each_ballot_file(paths, [&](const BallotFile& file) {
        fold.add(file.path);
        fold.add(file.why);
        struct stat st;
        if (::fstatat(file.folder_fd, file.name, &st, 0) != 0) {
            fold.add(uint64_t(errno));
            return;
        }
        fold.add(uint64_t(st.st_dev));
        fold.add(uint64_t(st.st_ino));
        fold.add(uint64_t(st.st_mode));
        fold.add(uint64_t(st.st_size));
        fold.add(st.st_mtim);
        fold.add(st.st_ctim);
    });
    return fold.h;
}

} // namespace quelp
