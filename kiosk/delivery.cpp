// Delivery into this terminal's own folder of the ballot folder, step by step, and the
// reading of a key's copies across every terminal's folder.
#include "kiosk/delivery.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/rules.h"
#include "kiosk/disk.h"

namespace {

constexpr int STEPS = 6;

int make_own_folder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0755) == 0) {
        return sync_folder(folder_of(folder)); // the folder survives a power cut, like its files
    }
    struct stat st {};
    if (errno == EEXIST && stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    return errno;
}

// The copy takes the target's name, unless the folder holds a newer one there: only another
// terminal of this one's name can have put it there (this terminal's spool never holds a copy
// older than it delivered), and a newer copy is never replaced by an older.
int place(const DELIVERY& d) {
    std::vector<uint8_t> there;
    if (read_file(d.target, &there) == 0 &&
        replaces_copy(record_time(there), record_time(d.bytes))) {
        std::fprintf(stderr,
                     "quelp-kiosk: %s: the folder holds a newer copy, from another terminal of "
                     "this one's name; this older one stays out\n",
                     d.target.c_str());
        unlink(d.temporary.c_str());
        return 0;
    }
    return rename(d.temporary.c_str(), d.target.c_str()) == 0 ? 0 : errno;
}

// Steps 1 to 5; step 0 reads the spool's copy.
int take_step(DELIVERY& d) {
    switch (d.step) {
    case 1:
        return make_own_folder(folder_of(d.target));
    case 2:
        return write_synced(d.temporary, d.bytes);
    case 3:
        return place(d);
    case 4:
        return sync_folder(folder_of(d.target));
    default:
        return unlink_synced(d.spooled);
    }
}

} // namespace

std::string delivery_folder(const BALLOT_STORE& store) {
    return store.folder + "/" + terminal_tag(store.terminal);
}

DELIVERY delivery_of(const BALLOT_STORE& store, const std::string& name) {
    DELIVERY d;
    d.spooled = store.spool + "/" + name;
    d.target = delivery_folder(store) + "/" + name;
    d.temporary = delivery_folder(store) + "/." + name + ".tmp";
    return d;
}

int delivery_step(DELIVERY& d, bool* done) {
    *done = false;
    int error = 0;
    if (d.step == 0) {
        error = read_file(d.spooled, &d.bytes);
        if (error == ENOENT || (error == 0 && d.bytes.size() < size_t(BALLOT_BYTES))) {
            d.step = STEPS - 1; // gone, or nothing a tally could count: only the spool's to clear
            return 0;
        }
    } else {
        error = take_step(d);
    }
    if (error != 0) {
        if (d.step >= 2) {
            unlink(d.temporary.c_str()); // left by a failure: the next start-up removes it
        }
        d.step = 0;
        return error;
    }
    *done = ++d.step == STEPS;
    return 0;
}

DELIVERY_ROUND deliver_waiting(const BALLOT_STORE& store) {
    DELIVERY_ROUND round;
    for (const std::string& name : names_ending(store.spool, ".vte")) {
        DELIVERY d = delivery_of(store, name);
        bool done = false;
        int error = 0;
        while (!done && error == 0) {
            error = delivery_step(d, &done);
        }
        if (error != 0) {
            round.waiting++;
            round.error = round.error != 0 ? round.error : error;
        } else {
            round.delivered++;
        }
    }
    return round;
}

namespace {

// 0, or the errno of a read that says the folder is out of reach rather than that it has no copy.
int add_copy(const std::string& path, std::vector<std::vector<uint8_t>>* copies) {
    std::vector<uint8_t> bytes;
    int error = read_file(path, &bytes);
    if (error == 0 && bytes.size() >= size_t(BALLOT_BYTES)) {
        copies->push_back(std::move(bytes));
    }
    return error == ENOENT || error == ENOTDIR || error == EISDIR || error == EINVAL ? 0 : error;
}

} // namespace

int folder_copies(const BALLOT_STORE& store, const KEY_HASH& hash,
                  std::vector<std::vector<uint8_t>>* copies) {
    copies->clear();
    std::vector<std::string> names;
    if (int error = list_names(store.folder, "", &names)) {
        return error;
    }
    std::string name = ballot_name(hash);
    // A kiosk of before the terminals' own folders delivered into the ballot folder itself.
    int error = add_copy(store.folder + "/" + name, copies);
    for (const std::string& entry : names) {
        if (error != 0) {
            break;
        }
        bool own_folder = entry[0] != '.' && !entry.ends_with(".vte") && !entry.ends_with(".lock");
        if (own_folder) {
            error = add_copy(store.folder + "/" + entry + "/" + name, copies);
        }
    }
    return error;
}

void remove_delivery_leftovers(const BALLOT_STORE& store, const std::vector<std::string>& names) {
    for (const std::string& name : names_ending(delivery_folder(store), ".tmp")) {
        unlink((delivery_folder(store) + "/" + name).c_str());
    }
    // Beside the locks, and those of a kiosk of before the terminals' own folders.
    std::string ours = "." + terminal_tag(store.terminal) + ".tmp";
    for (const std::string& name : names) {
        if (name.size() > ours.size() && name.ends_with(ours)) {
            unlink((store.folder + "/" + name).c_str());
        }
    }
}
