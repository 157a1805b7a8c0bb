// Delivery of the spool's ballots to the party's folder, whole or not at all (a temporary
// name that the tally does not read, fsync, rename, fsync of the folder), and the start-up
// that puts right what a killed kiosk left behind.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "kiosk/disk.h"
#include "kiosk/store.h"

namespace {

std::string problem; // why the folder last refused, said once on standard error

void refused(const BALLOT_STORE& store, int error) {
    std::string now = store.folder + ": " + std::strerror(error);
    if (now != problem) {
        std::fprintf(stderr,
                     "quelp-kiosk: the ballot folder cannot be written (%s): ballots wait in %s\n",
                     now.c_str(), store.spool.c_str());
    }
    problem = now;
}

void accepted(const BALLOT_STORE& store) {
    if (!problem.empty()) {
        std::fprintf(stderr, "quelp-kiosk: the ballot folder %s takes ballots again\n",
                     store.folder.c_str());
    }
    problem.clear();
}

std::string temporary_name(const BALLOT_STORE& store, const std::string& name) {
    return store.folder + "/." + name.substr(0, name.size() - 4) + "." +
           terminal_tag(store.terminal) + ".tmp";
}

// 0 when the ballot is in the folder (or a newer copy of it already is), else the errno.
int deliver(const BALLOT_STORE& store, const std::string& name) {
    std::vector<uint8_t> ours, theirs;
    if (read_file(store.spool + "/" + name, &ours) != 0 || ours.size() < size_t(BALLOT_BYTES)) {
        return 0; // gone, or nothing a tally could count
    }
    std::string target = store.folder + "/" + name;
    int error = read_file(target, &theirs);
    if (error != 0 && error != ENOENT) {
        return error;
    }
    if (error == 0 && record_time(theirs) > record_time(ours)) {
        return 0; // another terminal delivered a later visit of the key
    }
    std::string temporary = temporary_name(store, name);
    error = write_synced(temporary, ours);
    if (error == 0) {
        error = rename_synced(temporary, target);
    }
    if (error != 0) {
        unlink(temporary.c_str());
    }
    return error;
}

bool make_folder(const std::string& path, std::string* why) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return true;
        }
        errno = ENOTDIR;
    }
    *why = path + ": " + std::strerror(errno);
    return false;
}

bool make_folders(const std::string& path, std::string* why) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string parent = path.substr(0, at);
        if (access(parent.c_str(), F_OK) != 0 && !make_folder(parent, why)) {
            return false;
        }
    }
    return make_folder(path, why);
}

// Half-written files of this terminal: the spool's and the folder's temporary copies, and
// the folder's locks that name it. The folder, maybe a share, is listed once for both.
void remove_leftovers(const BALLOT_STORE& store) {
    for (const std::string& name : names_ending(store.spool, ".tmp")) {
        unlink((store.spool + "/" + name).c_str());
    }
    unlink((visit_folder(store) + "/" + BALLOT_FILE + ".tmp").c_str());
    std::vector<std::string> names = names_ending(store.folder, "");
    std::string ours = "." + terminal_tag(store.terminal) + ".tmp";
    for (const std::string& name : names) {
        if (name.size() > ours.size() && name.ends_with(ours)) {
            unlink((store.folder + "/" + name).c_str());
        }
    }
    release_own_locks(store, names);
}

} // namespace

// A visit's ballot still in the visit folder belongs to a visit that never finished: it joins
// the spool under its key's name, unless the spool holds a later copy.
void rescue_visit_ballot(const BALLOT_STORE& store) {
    std::string path = visit_folder(store) + "/" + BALLOT_FILE;
    std::vector<uint8_t> visit, spooled;
    if (read_file(path, &visit) != 0) {
        return;
    }
    const VISIT_RECORD* record = visit_record(visit);
    if (!record) {
        unlink(path.c_str()); // written by no kiosk: nobody's votes
        return;
    }
    KEY_HASH hash;
    std::memcpy(hash.data(), record->key_hash, hash.size());
    std::string target = store.spool + "/" + ballot_name(hash);
    if (read_file(target, &spooled) == 0 && record_time(spooled) > record->time) {
        unlink(path.c_str());
        return;
    }
    rename_synced(path, target);
}

int deliver_waiting(const BALLOT_STORE& store) {
    int waiting = 0;
    for (const std::string& name : names_ending(store.spool, ".vte")) {
        int error = deliver(store, name);
        if (error == 0) {
            unlink((store.spool + "/" + name).c_str());
            sync_folder(store.spool);
            accepted(store);
        } else {
            refused(store, error);
            waiting++;
        }
    }
    return waiting;
}

int waiting_count(const BALLOT_STORE& store) {
    return int(names_ending(store.spool, ".vte").size());
}

bool recover_store(const BALLOT_STORE& store, std::string* why) {
    if (!make_folders(store.spool, why) || !make_folder(visit_folder(store), why)) {
        return false;
    }
    remove_leftovers(store);
    rescue_visit_ballot(store);
    deliver_waiting(store);
    return true;
}

const std::string& delivery_problem() {
    return problem;
}
