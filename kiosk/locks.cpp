// Locks: published whole through link(), kept fresh by their time, taken over when stale, all
// judged by the ballot folder's clock (its file times), never by the terminal's own.
#include "kiosk/locks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiosk/disk.h"

namespace {

std::string lock_path(const BALLOT_PLACES& places, const std::string& hex_hash) {
    return places.folder + "/" + hex_hash + ".lock";
}

// This terminal's own files beside the lock end in its tag and ".tmp", which its start-up
// removes when a kiosk killed in between left them.
std::string own_temporary(const BALLOT_PLACES& places, const std::string& hex_hash,
                          const char* what) {
    return places.folder + "/." + hex_hash + "." + what + "." + terminal_tag(places.terminal) +
           ".tmp";
}

// The terminal's name, then the run of the kiosk, a line each.
std::vector<uint8_t> lock_line(const BALLOT_PLACES& places) {
    std::string line = places.terminal + "\n" + places.instance + "\n";
    return std::vector<uint8_t>(line.begin(), line.end());
}

struct HOLDER {
    std::string terminal; // printable characters only
    std::string instance;
};

// The holder named by a lock's bytes.
HOLDER holder_in(const std::vector<uint8_t>& bytes) {
    HOLDER holder;
    std::string* line = &holder.terminal;
    for (uint8_t c : bytes) {
        if (c == '\n') {
            if (line == &holder.instance) {
                break;
            }
            line = &holder.instance;
        } else {
            *line += c >= 0x20 && c != 0x7F ? char(c) : '?';
        }
    }
    return holder;
}

constexpr size_t MAX_LOCK_BYTES = TERMINAL_NAME_BYTES + 64;

// A lock whose holder is this terminal: its name, and this run or the one before.
bool own(const BALLOT_PLACES& places, const HOLDER& holder) {
    return holder.terminal == places.terminal &&
           (holder.instance == places.instance ||
            (!places.previous.empty() && holder.instance == places.previous));
}

// The holder of the lock at path: 0 or the errno.
// A link in a lock's place is read as none and said: it leads to a file that may hold anything.
int lock_holder(const std::string& path, HOLDER* holder) {
    std::vector<uint8_t> bytes;
    if (int error = read_own(path, &bytes, MAX_LOCK_BYTES)) {
        if (error == ELOOP) {
            std::fprintf(stderr, "quelp-kiosk: %s: a link, not a lock: not read\n", path.c_str());
        }
        return error;
    }
    *holder = holder_in(bytes);
    return 0;
}

// When a file was last written, by the folder's clock; 0 when it cannot be told.
int64_t written_at(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : 0;
}

// Stale at now, the folder's clock, as the time of a file just written there tells it.
bool stale(const std::string& path, int64_t now) {
    int64_t written = written_at(path);
    return written != 0 && now - written > LOCK_STALE_SECONDS;
}

// The lock's time made the folder's now, while it names this terminal: written again, as this
// run's, through the handle that read it, since a share sets the time of a write by its own
// clock but may set a time asked for (utime) by the terminal's. A lock moved aside meanwhile is
// the one written, never another terminal's in its place. 0, ENOENT when it is another's, or
// the errno.
int renew(const BALLOT_PLACES& places, const std::string& path) {
    FD fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.open()) {
        return errno;
    }
    uint8_t bytes[MAX_LOCK_BYTES];
    ssize_t n = pread(fd.get(), bytes, sizeof bytes, 0);
    if (n < 0) {
        return errno;
    }
    if (!own(places, holder_in(std::vector<uint8_t>(bytes, bytes + n)))) {
        return ENOENT;
    }
    std::vector<uint8_t> line = lock_line(places);
    if (int error = write_all(fd.get(), line, 0)) {
        return error;
    }
    if (ftruncate(fd.get(), off_t(line.size())) != 0 || fsync(fd.get()) != 0) {
        return errno;
    }
    return fd.close_now();
}

// What link() answers on a share that has no hard links (SMB, FUSE clients without them).
bool no_links(int error) {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// A share without hard links: created with O_EXCL and written at once. Whole or absent still,
// short of a crash between the two (then it is empty, names no terminal, and goes stale).
int create_exclusive(const std::string& path, const std::vector<uint8_t>& line) {
    FD fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.open()) {
        return errno;
    }
    bool whole =
        write(fd.get(), line.data(), line.size()) == ssize_t(line.size()) && fsync(fd.get()) == 0;
    int error = whole ? 0 : errno == 0 ? ENOSPC : errno;
    int closed = fd.close_now();
    error = error != 0 ? error : closed;
    if (error != 0) {
        unlink(path.c_str()); // closed first: an SMB server removes no file that is open
    }
    return error;
}

// The synced temporary linked to the lock's name: 0, or EEXIST while another lock is there.
int publish(const std::string& temporary, const std::string& path,
            const std::vector<uint8_t>& line) {
    if (link(temporary.c_str(), path.c_str()) == 0) {
        return 0;
    }
    int error = errno;
    // NFS may lose the answer to a link that was made, and say EEXIST on the retry: the
    // temporary's link count tells.
    struct stat st {};
    if (lstat(temporary.c_str(), &st) == 0 && st.st_nlink == 2) {
        return 0;
    }
    return no_links(error) ? create_exclusive(path, line) : error;
}

// The fresh lock moved aside back under its name, unless another lock took the name meanwhile;
// a share without hard links gets a copy of it. 0 or the errno.
int put_back(const std::string& aside, const std::string& path) {
    if (link(aside.c_str(), path.c_str()) == 0) {
        return 0;
    }
    int error = errno;
    std::vector<uint8_t> line;
    if (!no_links(error) || (error = read_whole(aside, &line, MAX_LOCK_BYTES)) != 0) {
        return error;
    }
    return create_exclusive(path, line);
}

// Moves the stale lock aside, which only one terminal can do to one file; whoever moved it
// checks that it is still the stale one (another terminal may have put a fresh one in its
// place just before) and otherwise puts that back.
bool take_over(const std::string& path, const std::string& aside, int64_t now) {
    if (rename(path.c_str(), aside.c_str()) != 0) {
        return false;
    }
    bool was_stale = stale(aside, now);
    // A third terminal may have locked the key meanwhile: the fresh lock's holder then goes
    // on without its lock file, as a visit does on a folder out of reach.
    if (int error = was_stale ? 0 : put_back(aside, path)) {
        std::fprintf(stderr, "quelp-kiosk: %s: a fresh lock moved aside could not go back: %s\n",
                     path.c_str(), std::strerror(error));
    }
    unlink(aside.c_str()); // left by a failure: this terminal's start-up removes it
    return was_stale;
}

// now: the folder's clock, as the temporary just written there tells it.
LOCK_ANSWER publish_lock(const BALLOT_PLACES& places, const std::string& hex_hash,
                         const std::string& temporary, int64_t now, std::string* holder) {
    std::string path = lock_path(places, hex_hash);
    std::vector<uint8_t> line = lock_line(places);
    for (int attempt = 0; attempt < 3; attempt++) {
        int error = publish(temporary, path, line);
        if (error == 0) {
            return LOCK_ANSWER::TAKEN;
        }
        if (error != EEXIST) {
            return LOCK_ANSWER::UNREACHABLE;
        }
        HOLDER other;
        error = lock_holder(path, &other);
        if (error == ENOENT) {
            continue; // released meanwhile
        }
        if (error != 0) {
            return LOCK_ANSWER::UNREACHABLE;
        }
        *holder = other.terminal;
        if (own(places, other)) {
            // A visit of this terminal that never ended, or a release still to come: this
            // visit's now, and fresh again.
            error = renew(places, path);
            if (error == ENOENT) {
                continue; // taken over meanwhile
            }
            return error == 0 ? LOCK_ANSWER::TAKEN : LOCK_ANSWER::UNREACHABLE;
        }
        if (!stale(path, now) || !take_over(path, own_temporary(places, hex_hash, "stale"), now)) {
            return access(path.c_str(), F_OK) == 0 ? LOCK_ANSWER::BUSY : LOCK_ANSWER::UNREACHABLE;
        }
    }
    return LOCK_ANSWER::BUSY;
}

} // namespace

LOCK_ANSWER take_lock(const BALLOT_PLACES& places, const KEY_HASH& hash, std::string* holder) {
    std::string hex_hash = hex(hash.data(), hash.size());
    std::string temporary = own_temporary(places, hex_hash, "lock");
    LOCK_ANSWER answer = LOCK_ANSWER::UNREACHABLE;
    if (write_synced(temporary, lock_line(places)) == 0) {
        int64_t now = written_at(temporary);
        if (now != 0) {
            answer = publish_lock(places, hex_hash, temporary, now, holder);
        }
    }
    unlink(temporary.c_str()); // left by a failure: this terminal's start-up removes it
    return answer;
}

int refresh_lock(const BALLOT_PLACES& places, const KEY_HASH& hash) {
    return renew(places, lock_path(places, hex(hash.data(), hash.size())));
}

namespace {

int release_at(const BALLOT_PLACES& places, const std::string& path) {
    HOLDER holder;
    int error = lock_holder(path, &holder);
    if (error == ENOENT || (error == 0 && !own(places, holder))) {
        return 0;
    }
    if (error == 0 && unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno;
    }
    return error;
}

} // namespace

int release_lock(const BALLOT_PLACES& places, const KEY_HASH& hash) {
    return release_at(places, lock_path(places, hex(hash.data(), hash.size())));
}

int release_own_locks(const BALLOT_PLACES& places, const std::vector<std::string>& names) {
    int first = 0;
    for (const std::string& name : names) {
        if (name.ends_with(".lock") && name[0] != '.') {
            int error = release_at(places, places.folder + "/" + name);
            first = first != 0 ? first : error;
        }
    }
    return first;
}
