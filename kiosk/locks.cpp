// A key's lock in the ballot folder: a file created with O_EXCL, which NFS (version 3 on) and
// SMB honour across machines, naming the terminal that holds it. A lock older than its expiry
// is taken over through a rename, which only one terminal can win.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kiosk/disk.h"
#include "kiosk/store.h"

namespace {

std::string lock_path(const BALLOT_STORE& store, const KEY_HASH& hash) {
    return store.folder + "/" + hex(hash.data(), hash.size()) + ".lock";
}

// The terminal a lock names: its first line, printable characters only.
std::string lock_holder(const std::string& path) {
    std::vector<uint8_t> bytes;
    read_file(path, &bytes, TERMINAL_NAME_BYTES + 1);
    std::string name;
    for (uint8_t c : bytes) {
        if (c == '\n') {
            break;
        }
        name += c >= 0x20 && c != 0x7F ? char(c) : '?';
    }
    return name;
}

bool expired(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > LOCK_EXPIRY_SECONDS;
}

int create_lock(const std::string& path, const std::string& terminal) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    std::string line = terminal + "\n";
    bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
    fsync(fd);
    close(fd);
    return written ? 0 : EIO;
}

// Moves the expired lock aside; whoever moved it checks it is still the expired one (another
// terminal may have replaced it just before) and puts a fresh one back.
bool take_over(const std::string& path, const std::string& tag) {
    std::string aside = path + "." + tag + ".expired";
    if (rename(path.c_str(), aside.c_str()) != 0) {
        return false;
    }
    if (!expired(aside)) {
        // Put back; a lock made in its place meanwhile refuses it and holds the key as well. A
        // folder that takes neither keeps the one aside rather than losing it.
        if (link(aside.c_str(), path.c_str()) == 0 || errno == EEXIST) {
            unlink(aside.c_str());
        }
        return false;
    }
    unlink(aside.c_str());
    return true;
}

} // namespace

LOCK_ANSWER take_lock(const BALLOT_STORE& store, const KEY_HASH& hash, std::string* holder) {
    std::string path = lock_path(store, hash);
    for (int attempt = 0; attempt < 3; attempt++) {
        int error = create_lock(path, store.terminal);
        if (error == 0) {
            return LOCK_TAKEN;
        }
        if (error != EEXIST) {
            return LOCK_UNREACHABLE;
        }
        *holder = lock_holder(path);
        if (*holder == store.terminal) {
            return LOCK_TAKEN; // this terminal's own, left by a visit that never ended
        }
        if (expired(path) && take_over(path, terminal_tag(store.terminal))) {
            continue;
        }
        if (access(path.c_str(), F_OK) == 0) {
            return LOCK_BUSY;
        }
        // Released meanwhile: another try.
    }
    return LOCK_BUSY;
}

void release_lock(const BALLOT_STORE& store, const KEY_HASH& hash) {
    std::string path = lock_path(store, hash);
    if (lock_holder(path) == store.terminal) {
        unlink(path.c_str());
    }
}

void release_own_locks(const BALLOT_STORE& store, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string path = store.folder + "/" + name;
        if (name.ends_with(".lock") && lock_holder(path) == store.terminal) {
            unlink(path.c_str());
        }
    }
}
