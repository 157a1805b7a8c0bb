// A visit's ballot: made ready in the visit folder from the newest earlier copy of the key's
// ballot (the folder's or the spool's), recorded, and put into the spool when the visit ends.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "kiosk/disk.h"
#include "kiosk/store.h"

namespace {

// What the terminal reads from its folder besides the competition list and the ballot.
constexpr const char* LINKED_FILES[] = {SCENE_FILE, MATERIAL_FILE, BUMP_FONT_FILE, DIGIT_FONT_FILE,
                                        MUSIC_FILE};
constexpr size_t MAX_COMPO_FILE = 1 << 16;

std::string visit_ballot(const BALLOT_STORE& store) {
    return visit_folder(store) + "/" + BALLOT_FILE;
}

// Linked, so that a data set changed between visits reaches the next visit.
bool link_data(const BALLOT_STORE& store, std::string* why) {
    for (const char* name : LINKED_FILES) {
        std::string at = visit_folder(store) + "/" + name;
        unlink(at.c_str());
        if (symlink((store.data + "/" + name).c_str(), at.c_str()) != 0) {
            *why = at + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The list is copied, so the checksum recorded is of exactly the list the visit reads. A list
// that cannot be read is left out: the terminal's start-up then names the fault.
bool copy_compo_list(const BALLOT_STORE& store, std::vector<uint8_t>* bytes, std::string* why) {
    std::string at = visit_folder(store) + "/" + COMPO_FILE;
    unlink(at.c_str());
    if (read_file(store.data + "/" + COMPO_FILE, bytes, MAX_COMPO_FILE) != 0) {
        bytes->clear();
        return true;
    }
    if (int error = write_synced(at, *bytes)) {
        *why = at + ": " + std::strerror(error);
        return false;
    }
    return true;
}

// The newer of the folder's and the spool's copies; the spool's on a tie, as its delivery
// is still to come.
std::vector<uint8_t> newest_copy(const BALLOT_STORE& store, const std::string& name, VISIT* visit) {
    std::vector<uint8_t> folder_copy, spool_copy;
    int error = read_file(store.folder + "/" + name, &folder_copy);
    visit->reachable = error == 0 || error == ENOENT;
    read_file(store.spool + "/" + name, &spool_copy);
    auto usable = [](const std::vector<uint8_t>& b) { return b.size() >= size_t(BALLOT_BYTES); };
    std::vector<uint8_t> newest;
    if (usable(folder_copy)) {
        newest = folder_copy;
    }
    if (usable(spool_copy) && (newest.empty() || record_time(spool_copy) >= record_time(newest))) {
        newest = spool_copy;
    }
    visit->returning = !newest.empty();
    newest.resize(BALLOT_BYTES, 0);
    return newest;
}

} // namespace

std::string visit_folder(const BALLOT_STORE& store) {
    return store.spool + "/visit";
}

std::string terminal_tag(const std::string& terminal) {
    std::string tag;
    for (char c : terminal) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        tag += plain ? c : '_';
    }
    return tag.empty() ? "_" : tag;
}

const VISIT_RECORD* visit_record(const std::vector<uint8_t>& ballot) {
    if (!visit_record_in(ballot.data(), ballot.size())) {
        return nullptr;
    }
    return reinterpret_cast<const VISIT_RECORD*>(ballot.data() + VISIT_RECORD_OFFSET);
}

int64_t record_time(const std::vector<uint8_t>& ballot) {
    std::optional<VISIT_RECORD> record = visit_record_in(ballot.data(), ballot.size());
    return record ? record->time : 0;
}

VISIT_RECORD make_record(const KEY_HASH& hash, const std::vector<uint8_t>& compo_file,
                         const std::string& terminal, int64_t time) {
    VISIT_RECORD record{};
    std::memcpy(record.magic, VISIT_MAGIC, sizeof VISIT_MAGIC);
    record.time = time;
    std::memcpy(record.key_hash, hash.data(), sizeof record.key_hash);
    auto sum = list_checksum(compo_file);
    std::memcpy(record.list_checksum, sum.data(), sizeof record.list_checksum);
    std::memcpy(record.terminal, terminal.data(), std::min(terminal.size(), TERMINAL_NAME_BYTES));
    return record;
}

bool prepare_visit(const BALLOT_STORE& store, const KEY_HASH& hash, VISIT* visit,
                   std::string* why) {
    visit->hash = hash;
    rescue_visit_ballot(store);
    std::vector<uint8_t> compo_file;
    if (!link_data(store, why) || !copy_compo_list(store, &compo_file, why)) {
        return false;
    }
    std::vector<uint8_t> ballot = newest_copy(store, ballot_name(hash), visit);
    VISIT_RECORD record = make_record(hash, compo_file, store.terminal, time(nullptr));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    ballot.insert(ballot.end(), bytes, bytes + sizeof record);
    std::string temporary = visit_ballot(store) + ".tmp";
    int error = write_synced(temporary, ballot);
    if (error == 0) {
        error = rename_synced(temporary, visit_ballot(store));
    }
    if (error != 0) {
        *why = visit_ballot(store) + ": " + std::strerror(error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The time is written in place: the 288 bytes before it are the terminal's, already on disk.
void finish_visit(const BALLOT_STORE& store, const VISIT& visit) {
    std::string path = visit_ballot(store);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        int64_t now = time(nullptr);
        off_t at = VISIT_RECORD_OFFSET + offsetof(VISIT_RECORD, time);
        if (pwrite(fd, &now, sizeof now, at) == ssize_t(sizeof now)) {
            fsync(fd);
        }
        close(fd);
    }
    rename_synced(path, store.spool + "/" + ballot_name(visit.hash));
    deliver_waiting(store);
    if (visit.locked) {
        release_lock(store, visit.hash);
    }
}
