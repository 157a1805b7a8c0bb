// A visit's ballot: made ready in the visit folder, recorded, and put into the spool when the
// visit ends; the start-up that puts right what a killed kiosk left behind.
#include "kiosk/store.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/rules.h"
#include "kiosk/delivery.h"
#include "kiosk/disk.h"
#include "kiosk/locks.h"
#include "kiosk/signing.h"

namespace {

using BYTES = std::vector<uint8_t>;

constexpr size_t MAX_COMPO_FILE = 1 << 16;

std::string visit_ballot(const BALLOT_PLACES& places) {
    return visit_folder(places) + "/" + BALLOT_FILE;
}

// Linked, so that a data set changed between visits reaches the next visit.
bool link_data(const BALLOT_PLACES& places, std::string* why) {
    for (const char* name : DATA_SET_FILES) {
        std::string at = visit_folder(places) + "/" + name;
        unlink(at.c_str());
        if (symlink((places.data + "/" + name).c_str(), at.c_str()) != 0) {
            *why = at + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The list is copied, so the checksum recorded is of exactly the list the visit reads. A list
// that cannot be read is left out: the terminal's start-up then names the fault.
bool copy_compo_list(const BALLOT_PLACES& places, BYTES* bytes, std::string* why) {
    std::string at = visit_folder(places) + "/" + COMPO_FILE;
    unlink(at.c_str());
    if (read_whole(places.data + "/" + COMPO_FILE, bytes, MAX_COMPO_FILE) != 0) {
        bytes->clear();
        return true;
    }
    if (int error = write_synced(at, *bytes)) {
        *why = at + ": " + std::strerror(error);
        return false;
    }
    return true;
}

// The newest of the folder's copies and the spool's; the spool's on a tie, as its delivery
// is still to come.
BYTES newest_copy(const BALLOT_PLACES& places, const std::string& name,
                  const std::vector<BYTES>& folder_copies, VISIT* visit, int64_t* time) {
    BYTES newest, spool_copy;
    for (const BYTES& copy : folder_copies) {
        if (newest.empty() || replaces_copy(record_time(copy), record_time(newest))) {
            newest = copy;
        }
    }
    read_own(places.spool + "/" + name, &spool_copy); // none, or none usable: a new key
    bool usable = spool_copy.size() >= size_t(BALLOT_BYTES);
    if (usable &&
        (newest.empty() || !replaces_copy(record_time(newest), record_time(spool_copy)))) {
        newest = spool_copy;
    }
    visit->returning = !newest.empty();
    *time = record_time(newest);
    newest.resize(BALLOT_BYTES, 0);
    return newest;
}

// A folder of the spool's own is never a link: what the kiosk writes there stays there.
bool make_folder(const std::string& path, std::string* why, bool own = false) {
    if (int error = make_folder_in(AT_FDCWD, path, 0755, own)) {
        *why = path + ": " + file_error_text(error);
        return false;
    }
    return true;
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

// The time is written in place: the 288 bytes before it are the terminal's, already on disk.
// 0 or the errno.
int record_end(const std::string& path, int64_t now) {
    FD fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.open()) {
        return errno;
    }
    off_t at = VISIT_RECORD_OFFSET + offsetof(VISIT_RECORD, time);
    if (pwrite(fd.get(), &now, sizeof now, at) != ssize_t(sizeof now)) {
        return errno == 0 ? ENOSPC : errno;
    }
    if (fsync(fd.get()) != 0) {
        return errno;
    }
    return fd.close_now();
}

} // namespace

std::string visit_folder(const BALLOT_PLACES& places) {
    return places.spool + "/visit";
}

bool prepare_visit(const BALLOT_PLACES& places, const KEY_HASH& hash,
                   const std::vector<BYTES>& folder_copies, int64_t now, VISIT* visit,
                   std::string* why) {
    visit->hash = hash;
    rescue_visit_ballot(places);
    BYTES compo_file;
    if (!link_data(places, why) || !copy_compo_list(places, &compo_file, why)) {
        return false;
    }
    int64_t copy_time = 0;
    BYTES ballot = newest_copy(places, ballot_name(hash), folder_copies, visit, &copy_time);
    visit->started = std::max(now, copy_time + 1);
    VISIT_RECORD record = make_record(hash, compo_file, places.terminal, visit->started);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    ballot.insert(ballot.end(), bytes, bytes + sizeof record);
    std::string temporary = visit_ballot(places) + ".tmp";
    int error = write_synced(temporary, ballot);
    if (error == 0) {
        error = rename_synced(temporary, visit_ballot(places));
    }
    if (error != 0) {
        *why = visit_ballot(places) + ": " + std::strerror(error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

int finish_visit(const BALLOT_PLACES& places, const VISIT& visit, int64_t now) {
    std::string path = visit_ballot(places);
    if (int error = record_end(path, std::max(now, visit.started))) {
        // The record keeps the visit's start: a time all the same, only earlier.
        std::fprintf(stderr, "quelp-kiosk: %s: the visit's end was not recorded: %s\n",
                     path.c_str(), std::strerror(error));
    }
    sign_visit_ballot(path, places.signer);
    int error = rename_synced(path, places.spool + "/" + ballot_name(visit.hash));
    if (error != 0) {
        std::fprintf(stderr, "quelp-kiosk: %s: the ballot stays in the visit folder: %s\n",
                     path.c_str(), std::strerror(error));
    }
    return error;
}

void drop_visit(const BALLOT_PLACES& places) {
    std::string path = visit_ballot(places);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "quelp-kiosk: %s: %s\n", path.c_str(), std::strerror(errno));
    }
}

// A visit's ballot still in the visit folder belongs to a visit that never finished: it joins
// the spool under its key's name, unless the spool holds a later copy.
void rescue_visit_ballot(const BALLOT_PLACES& places) {
    std::string path = visit_ballot(places);
    BYTES visit, spooled;
    if (read_own(path, &visit) != 0) {
        return;
    }
    const VISIT_RECORD* record = visit_record(visit);
    if (!record) {
        unlink(path.c_str()); // written by no kiosk: nobody's votes
        return;
    }
    KEY_HASH hash;
    std::memcpy(hash.data(), record->key_hash, hash.size());
    std::string target = places.spool + "/" + ballot_name(hash);
    if (read_own(target, &spooled) == 0 && replaces_copy(record_time(spooled), record->time)) {
        unlink(path.c_str());
        return;
    }
    sign_visit_ballot(path, places.signer); // its record as the visit left it
    if (int error = rename_synced(path, target)) {
        std::fprintf(stderr, "quelp-kiosk: %s: the ballot stays in the visit folder: %s\n",
                     path.c_str(), std::strerror(error));
    }
}

bool recover_spool(const BALLOT_PLACES& places, std::string* why) {
    if (!make_folders(places.spool, why) || !make_folder(visit_folder(places), why, true)) {
        return false;
    }
    for (const std::string& name : names_ending(places.spool, ".tmp")) {
        unlink((places.spool + "/" + name).c_str());
    }
    unlink((visit_ballot(places) + ".tmp").c_str());
    rescue_visit_ballot(places);
    return true;
}

bool name_run(BALLOT_PLACES* places, std::string* why) {
    std::string path = places->spool + "/instance";
    if (sodium_init() < 0) {
        *why = "the random source cannot be used";
        return false;
    }
    BYTES bytes;
    read_own(path, &bytes, 64); // none at a first start
    places->previous.assign(bytes.begin(), bytes.end());
    uint8_t run[8];
    randombytes_buf(run, sizeof run);
    places->instance = hex(run, sizeof run);
    if (int error = write_synced(path, BYTES(places->instance.begin(), places->instance.end()))) {
        *why = path + ": " + std::strerror(error);
        return false;
    }
    return true;
}

void recover_folder(const BALLOT_PLACES& places) {
    std::vector<std::string> names = names_ending(places.folder, ""); // a share: listed once
    remove_delivery_leftovers(places, names);
    release_own_locks(places, names);
}
