// Delivery into this terminal's own folder of the ballot folder, step by step, and the
// reading of a key's copies across every terminal's folder.
#include "kiosk/delivery.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "formats/rules.h"
#include "kiosk/disk.h"

namespace {

constexpr int STEPS = 6;

std::string temporary_of(const DELIVERY& d) {
    return "." + d.name + ".tmp";
}

// act on the terminal's own folder, opened from the ballot folder and never through a link;
// d.refused names what stopped it.
int in_own_folder(DELIVERY& d, const std::function<int(int own)>& act) {
    d.refused = d.folder;
    OPEN_FOLDER ballots(AT_FDCWD, d.folder.c_str(), false);
    if (ballots.error) {
        return ballots.error;
    }
    d.refused += "/" + d.tag;
    OPEN_FOLDER own(ballots.fd, d.tag.c_str(), true);
    return own.error ? own.error : act(own.fd);
}

int make_own_folder(DELIVERY& d) {
    d.refused = d.folder;
    OPEN_FOLDER ballots(AT_FDCWD, d.folder.c_str(), false);
    if (ballots.error) {
        return ballots.error;
    }
    d.refused += "/" + d.tag;
    bool made = false;
    int error = make_folder_in(ballots.fd, d.tag, 0755, true, &made);
    // The folder survives a power cut, like its files.
    return error == 0 && made ? sync_folder_fd(ballots.fd) : error;
}

// The copy takes the target's name, unless the folder holds a newer one there: only another
// terminal of this one's name can have put it there (this terminal's spool never holds a copy
// older than it delivered), and a newer copy is never replaced by an older. A link in the
// target's place is replaced as a name, never followed.
int place(const DELIVERY& d, int own) {
    std::vector<uint8_t> there;
    if (read_own(d.name, &there, 1 << 20, own) == 0 &&
        replaces_copy(record_time(there), record_time(d.bytes))) {
        std::fprintf(stderr,
                     "quelp-kiosk: %s/%s/%s: the folder holds a newer copy, from another terminal "
                     "of this one's name; this older one stays out\n",
                     d.folder.c_str(), d.tag.c_str(), d.name.c_str());
        unlinkat(own, temporary_of(d).c_str(), 0);
        return 0;
    }
    return renameat(own, temporary_of(d).c_str(), own, d.name.c_str()) == 0 ? 0 : errno;
}

// Steps 1 to 5; step 0 reads the spool's copy.
int take_step(DELIVERY& d) {
    switch (d.step) {
    case 1:
        return make_own_folder(d);
    case 2:
        return in_own_folder(d,
                             [&](int own) { return write_synced(temporary_of(d), d.bytes, own); });
    case 3:
        return in_own_folder(d, [&](int own) { return place(d, own); });
    case 4:
        return in_own_folder(d, sync_folder_fd);
    default:
        d.refused = d.spooled;
        return unlink_synced(d.spooled);
    }
}

} // namespace

std::string delivery_folder(const BALLOT_PLACES& places) {
    return places.folder + "/" + terminal_tag(places.terminal);
}

DELIVERY delivery_of(const BALLOT_PLACES& places, const std::string& name) {
    DELIVERY d;
    d.spooled = places.spool + "/" + name;
    d.folder = places.folder;
    d.tag = terminal_tag(places.terminal);
    d.name = name;
    return d;
}

int delivery_step(DELIVERY& d, bool* done) {
    *done = false;
    int error = 0;
    if (d.step == 0) {
        d.refused = d.spooled;
        error = read_own(d.spooled, &d.bytes);
        if (error == ENOENT || (error == 0 && d.bytes.size() < size_t(BALLOT_BYTES))) {
            d.step = STEPS - 1; // gone, or nothing a tally could count: only the spool's to clear
            return 0;
        }
    } else {
        error = take_step(d);
    }
    if (error != 0) {
        if (d.step >= 2) {
            // Left by a failure: the next start-up removes it.
            std::string refused = d.refused;
            in_own_folder(d, [&](int own) { return unlinkat(own, temporary_of(d).c_str(), 0); });
            d.refused = refused;
        }
        d.step = 0;
        return error;
    }
    *done = ++d.step == STEPS;
    return 0;
}

DELIVERY_ROUND deliver_waiting(const BALLOT_PLACES& places) {
    DELIVERY_ROUND round;
    for (const std::string& name : names_ending(places.spool, ".vte")) {
        DELIVERY d = delivery_of(places, name);
        bool done = false;
        int error = 0;
        while (!done && error == 0) {
            error = delivery_step(d, &done);
        }
        if (error != 0) {
            round.waiting++;
            if (round.error == 0) {
                round.error = error;
                round.refused = d.refused;
            }
        } else {
            round.delivered++;
        }
    }
    return round;
}

namespace {

// 0, or the errno of a read that says the folder is out of reach rather than that it has no copy.
int add_copy(int own, const std::string& name, std::vector<std::vector<uint8_t>>* copies) {
    std::vector<uint8_t> bytes;
    int error = read_own(name, &bytes, 1 << 20, own);
    if (error == 0 && bytes.size() >= size_t(BALLOT_BYTES)) {
        copies->push_back(std::move(bytes));
    }
    return error == ENOENT || error == ELOOP || error == EISDIR || error == EINVAL ? 0 : error;
}

} // namespace

int folder_copies(const BALLOT_PLACES& places, const KEY_HASH& hash,
                  std::vector<std::vector<uint8_t>>* copies) {
    copies->clear();
    OPEN_FOLDER ballots(AT_FDCWD, places.folder.c_str(), false);
    std::vector<std::string> names;
    if (ballots.error) {
        return ballots.error;
    }
    if (int error = list_names_in(ballots.fd, "", &names)) {
        return error;
    }
    std::string name = ballot_name(hash);
    for (const std::string& entry : names) {
        if (entry[0] == '.' || entry.ends_with(".vte") || entry.ends_with(".lock")) {
            continue;
        }
        OPEN_FOLDER own(ballots.fd, entry.c_str(), true);
        if (own.error) {
            continue; // a link, or no folder: no terminal's
        }
        if (int error = add_copy(own.fd, name, copies)) {
            return error;
        }
    }
    return 0;
}

void remove_delivery_leftovers(const BALLOT_PLACES& places, const std::vector<std::string>& names) {
    OPEN_FOLDER ballots(AT_FDCWD, places.folder.c_str(), false);
    if (ballots.error) {
        return;
    }
    OPEN_FOLDER own(ballots.fd, terminal_tag(places.terminal).c_str(), true);
    std::vector<std::string> temporaries;
    if (!own.error && list_names_in(own.fd, ".tmp", &temporaries) == 0) {
        for (const std::string& name : temporaries) {
            unlinkat(own.fd, name.c_str(), 0);
        }
    }
    // Beside the locks: this terminal's lock temporaries, and stale locks it moved aside.
    std::string ours = "." + terminal_tag(places.terminal) + ".tmp";
    for (const std::string& name : names) {
        if (name.size() > ours.size() && name.ends_with(ours)) {
            unlinkat(ballots.fd, name.c_str(), 0);
        }
    }
}
