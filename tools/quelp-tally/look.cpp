// The watch's look at the ballots between two reads: what it may trust of a file it read
// before, so that a round in which nothing changed costs a listing and a stat per file
// instead of opening and reading every one, or, on this machine's own disks, nothing.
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
//
// Without a walk (BallotLook): on a file system that only this machine's kernel writes (ext4,
// XFS, Btrfs, F2FS, tmpfs), inotify tells of every change to a folder it watches, whoever
// makes it. Each folder is watched before it is listed, so a change during the walk is told
// as well. What a notice may leave unsaid makes the look walk: a file system of another kind
// (a share's notices tell only of this machine's own writes), a link in a folder (its going,
// which the walk would report no more, is a notice of a name that no ballot has), a folder
// that could not be listed, a mount coming or going, a lost notice.
#include "tools/quelp-tally/look.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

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
    void add(const BallotFile& file) {
        add(file.path);
        add(file.why);
        struct stat st;
        if (::fstatat(file.folder_fd, file.name, &st, file.given ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
            add(uint64_t(errno));
            return;
        }
        add(uint64_t(st.st_dev));
        add(uint64_t(st.st_ino));
        add(uint64_t(st.st_mode));
        add(uint64_t(st.st_size));
        add(st.st_mtim);
        add(st.st_ctim);
    }
};

// Everything that may change what the walk sees: a folder's names and their files, and the
// folder itself.
constexpr uint32_t NOTICES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                             IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                             IN_ONLYDIR;

bool tells_every_change(int folder_fd) {
    struct statfs fs;
    if (::fstatfs(folder_fd, &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// A notice of something the walk may see differently. Another kind of file written, renamed
// or removed is none (a kiosk's status, temporary files, locks), unless it is a new link,
// which the walk reports.
bool is_news(const inotify_event& e, const std::map<int, std::string>& folders) {
    if (e.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        return true;
    }
    if (e.len == 0 || (e.mask & IN_ISDIR) || is_ballot_name(e.name)) {
        return true;
    }
    if (!(e.mask & (IN_CREATE | IN_MOVED_TO))) {
        return false;
    }
    const auto folder = folders.find(e.wd);
    struct stat st;
    return folder == folders.end() ||
           (::lstat((folder->second + "/" + e.name).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

} // namespace

uint64_t look_at_ballots(const std::vector<std::string>& paths) {
    Fold fold;
    for_each_ballot_file(paths, [&](const BallotFile& file) { fold.add(file); });
    return fold.h;
}

uint64_t BallotLook::look(const std::vector<std::string>& paths) {
    if (noticing_ && paths == paths_ && same_tops() && !news()) {
        return last_;
    }
    return walk(paths);
}

uint64_t BallotLook::walk(const std::vector<std::string>& paths) {
    forget();
    ++walks_;
    notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    bool trusted = notices_ >= 0 && mounts_ >= 0;
    for (const std::string& path : paths) {
        struct stat st;
        trusted = trusted && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        tops_.push_back(trusted ? FileId::of(st) : FileId{});
    }
    Fold fold;
    for_each_ballot_file(
        paths,
        [&](const BallotFile& file) {
            trusted = trusted && file.known && file.why.empty();
            fold.add(file);
        },
        [&](const WalkedFolder& folder) { trusted = trusted && watch(folder); });
    paths_ = paths;
    last_ = fold.h;
    noticing_ = trusted;
    return last_;
}

// Watched by its open descriptor, so that it is the folder being listed, whatever its path
// now leads to.
bool BallotLook::watch(const WalkedFolder& folder) {
    if (!folder.plain || !tells_every_change(folder.fd)) {
        return false;
    }
    const std::string open_folder = "/proc/self/fd/" + std::to_string(folder.fd);
    const int wd = ::inotify_add_watch(notices_, open_folder.c_str(), NOTICES);
    if (wd < 0) {
        return false; // the machine's limit of watches reached: walk every round
    }
    folders_[wd] = folder.path;
    return true;
}

// The notices since the last look, read until one is news; the next walk forgets the rest.
bool BallotLook::news() {
    pollfd mounts{mounts_, POLLPRI, 0};
    if (::poll(&mounts, 1, 0) != 0) {
        return true;
    }
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(notices_, buffer, sizeof buffer);
        if (n <= 0) {
            return n < 0 && errno != EAGAIN;
        }
        for (const char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (is_news(*event, folders_)) {
                return true;
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
}

// Each path still leads to the folder that was watched: a link or a mount on the way that
// now leads elsewhere sends no notice.
bool BallotLook::same_tops() const {
    for (size_t i = 0; i < paths_.size(); ++i) {
        struct stat st;
        if (::stat(paths_[i].c_str(), &st) != 0 || !(FileId::of(st) == tops_[i])) {
            return false;
        }
    }
    return true;
}

void BallotLook::forget() {
    for (int fd : {notices_, mounts_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    notices_ = mounts_ = -1;
    folders_.clear();
    tops_.clear();
    noticing_ = false;
}

} // namespace quelp
