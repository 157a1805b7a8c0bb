// Locks: published whole through link(), kept fresh by their time, taken over when stale.
#include "kiosk/locks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "kiosk/disk.h"

namespace {

std::string lock_path(const BALLOT_STORE& store, const std::string& hex_hash) {
    return store.folder + "/" + hex_hash + ".lock";
}

// This terminal's own files beside the lock end in its tag and ".tmp", which its start-up
// removes when a kiosk killed in between left them.
std::string own_temporary(const BALLOT_STORE& store, const std::string& hex_hash,
                          const char* what) {
    return store.folder + "/." + hex_hash + "." + what + "." + terminal_tag(store.terminal) +
           ".tmp";
}

std::vector<uint8_t> lock_line(const BALLOT_STORE& store) {
    std::string line = store.terminal + "\n";
    return std::vector<uint8_t>(line.begin(), line.end());
}

// The terminal a lock names: its first line, printable characters only. 0 or the errno.
int lock_holder(const std::string& path, std::string* name) {
    std::vector<uint8_t> bytes;
    name->clear();
    if (int error = read_file(path, &bytes, TERMINAL_NAME_BYTES + 1)) {
        return error;
    }
    for (uint8_t c : bytes) {
        if (c == '\n') {
            break;
        }
        *name += c >= 0x20 && c != 0x7F ? char(c) : '?';
    }
    return 0;
}

bool stale(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > LOCK_STALE_SECONDS;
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
    if (stat(temporary.c_str(), &st) == 0 && st.st_nlink == 2) {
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
    if (!no_links(error) || (error = read_file(aside, &line, TERMINAL_NAME_BYTES + 1)) != 0) {
        return error;
    }
    return create_exclusive(path, line);
}

// Moves the stale lock aside, which only one terminal can do to one file; whoever moved it
// checks that it is still the stale one (another terminal may have put a fresh one in its
// place just before) and otherwise puts that back.
bool take_over(const std::string& path, const std::string& aside) {
    if (rename(path.c_str(), aside.c_str()) != 0) {
        return false;
    }
    bool was_stale = stale(aside);
    // A third terminal may have locked the key meanwhile: the fresh lock's holder then goes
    // on without its lock file, as a visit does on a folder out of reach.
    if (int error = was_stale ? 0 : put_back(aside, path)) {
        std::fprintf(stderr, "quelp-kiosk: %s: a fresh lock moved aside could not go back: %s\n",
                     path.c_str(), std::strerror(error));
    }
    unlink(aside.c_str()); // left by a failure: this terminal's start-up removes it
    return was_stale;
}

LOCK_ANSWER publish_lock(const BALLOT_STORE& store, const std::string& hex_hash,
                         const std::string& temporary, std::string* holder) {
    std::string path = lock_path(store, hex_hash);
    std::vector<uint8_t> line = lock_line(store);
    for (int attempt = 0; attempt < 3; attempt++) {
        int error = publish(temporary, path, line);
        if (error == 0) {
            return LOCK_ANSWER::TAKEN;
        }
        if (error != EEXIST) {
            return LOCK_ANSWER::UNREACHABLE;
        }
        error = lock_holder(path, holder);
        if (error == ENOENT) {
            continue; // released meanwhile
        }
        if (error != 0) {
            return LOCK_ANSWER::UNREACHABLE;
        }
        if (*holder == store.terminal) {
            // A visit of this terminal that never ended, or a release still to come: this
            // visit's now, and fresh again.
            return utime(path.c_str(), nullptr) == 0 ? LOCK_ANSWER::TAKEN
                                                     : LOCK_ANSWER::UNREACHABLE;
        }
        if (!stale(path) || !take_over(path, own_temporary(store, hex_hash, "stale"))) {
            return access(path.c_str(), F_OK) == 0 ? LOCK_ANSWER::BUSY : LOCK_ANSWER::UNREACHABLE;
        }
    }
    return LOCK_ANSWER::BUSY;
}

} // namespace

LOCK_ANSWER take_lock(const BALLOT_STORE& store, const KEY_HASH& hash, std::string* holder) {
    std::string hex_hash = hex(hash.data(), hash.size());
    std::string temporary = own_temporary(store, hex_hash, "lock");
    LOCK_ANSWER answer = LOCK_ANSWER::UNREACHABLE;
    if (write_synced(temporary, lock_line(store)) == 0) {
        answer = publish_lock(store, hex_hash, temporary, holder);
    }
    unlink(temporary.c_str()); // left by a failure: this terminal's start-up removes it
    return answer;
}

int refresh_lock(const BALLOT_STORE& store, const KEY_HASH& hash) {
    std::string path = lock_path(store, hex(hash.data(), hash.size()));
    std::string holder;
    if (int error = lock_holder(path, &holder)) {
        return error;
    }
    if (holder != store.terminal) {
        return ENOENT;
    }
    return utime(path.c_str(), nullptr) == 0 ? 0 : errno;
}

namespace {

int release_at(const BALLOT_STORE& store, const std::string& path) {
    std::string holder;
    int error = lock_holder(path, &holder);
    if (error == ENOENT || (error == 0 && holder != store.terminal)) {
        return 0;
    }
    if (error == 0 && unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno;
    }
    return error;
}

} // namespace

int release_lock(const BALLOT_STORE& store, const KEY_HASH& hash) {
    return release_at(store, lock_path(store, hex(hash.data(), hash.size())));
}

int release_own_locks(const BALLOT_STORE& store, const std::vector<std::string>& names) {
    int first = 0;
    for (const std::string& name : names) {
        if (name.ends_with(".lock") && name[0] != '.') {
            int error = release_at(store, store.folder + "/" + name);
            first = first != 0 ? first : error;
        }
    }
    return first;
}
