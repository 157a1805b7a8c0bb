// The kiosk's status and its close: the facts the status is made of, and the two files'
// reads and writes in the ballot folder.
#include "kiosk/hall.h"

#include <unistd.h>

#include "formats/votekeys.h"
#include "kiosk/disk.h"
#include "kiosk/records.h"

namespace {

std::array<uint8_t, 8> list_checksum_in(const std::string& data) {
    std::vector<uint8_t> list;
    read_file(data + "/" + COMPO_FILE, &list);
    return list_checksum(list);
}

// A status write cut by a kill leaves its hidden temporary behind; the next start removes it.
void remove_cut_writes(const HALL& hall) {
    std::string terminals = hall.folder + "/" + TERMINALS_FOLDER;
    std::string cut = "." + hall.tag + STATUS_SUFFIX + ".";
    for (const std::string& name : names_ending(terminals, "")) {
        if (name.rfind(cut, 0) == 0) {
            unlink((terminals + "/" + name).c_str());
        }
    }
}

// A share that dropped off can leave an empty mount point in the folder's place, where no
// voting-closed is found; voting reopens only where the terminals' statuses are seen.
bool folder_is_the_partys(const HALL& hall) {
    return access((hall.folder + "/" + TERMINALS_FOLDER).c_str(), F_OK) == 0;
}

void read_close(HALL& hall) {
    std::optional<int64_t> closes;
    if (read_closed(hall.folder, &closes) != 0 || !(closes || folder_is_the_partys(hall))) {
        return;
    }
    std::lock_guard<std::mutex> lock(hall.mutex);
    hall.changed |= closes != hall.closes;
    hall.closes = closes;
    hall.visit_end_ms = visit_end_ms(closes);
}

} // namespace

void start_hall(HALL& hall, const std::string& folder, const std::string& data,
                const std::string& spool, const std::string& terminal, const std::string& version,
                int64_t now) {
    hall.folder = folder;
    hall.data = data;
    hall.spool = spool;
    hall.tag = terminal_tag(terminal);
    hall.status.terminal = terminal;
    hall.status.version = version;
    hall.status.list = list_checksum_in(data);
    hall.status.data = data_checksum(data);
    hall.status.since = now;
    remove_cut_writes(hall);
}

TERMINAL_SHOWS key_screen_shows(std::optional<int64_t> closes, int64_t now) {
    return voting_closed(closes, now) ? TERMINAL_SHOWS::CLOSED : TERMINAL_SHOWS::KEY_SCREEN;
}

int64_t visit_end_ms(std::optional<int64_t> closes) {
    if (!closes) {
        return 0;
    }
    return (*closes + CLOSE_MARGIN_SECONDS - VISIT_END_SLACK_SECONDS) * 1000;
}

TERMINAL_STATUS status_at(const TERMINAL_STATUS& status, std::optional<int64_t> closes,
                          int64_t waiting, int64_t now) {
    TERMINAL_STATUS s = status;
    s.waiting = waiting;
    s.written = now;
    s.closes = closes;
    return s;
}

std::optional<int64_t> hall_closes(HALL& hall) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    return hall.closes;
}

bool hall_shows(HALL& hall, TERMINAL_SHOWS shows) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    bool other = hall.status.shows != shows;
    hall.changed |= other;
    hall.status.shows = shows;
    return other;
}

void hall_visit_ended(HALL& hall, int64_t now) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    hall.status.last_visit = now;
    hall.changed = true;
    hall.next_closed = now;
}

void hall_tick(HALL& hall, int64_t now) {
    bool read_due;
    {
        std::lock_guard<std::mutex> lock(hall.mutex);
        read_due = now >= hall.next_closed;
        hall.next_closed = read_due ? now + CLOSED_PERIOD_SECONDS : hall.next_closed;
    }
    if (read_due) {
        read_close(hall);
    }
    bool write_due;
    {
        std::lock_guard<std::mutex> lock(hall.mutex);
        write_due = hall.changed || now >= hall.next_status;
        if (write_due) {
            // A write that fails is not tried again before its turn: the folder may be hanging.
            hall.changed = false;
            hall.next_status = now + STATUS_PERIOD_SECONDS;
        }
    }
    if (!write_due) {
        return;
    }
    // The list is read afresh: an organiser who changes it between visits sees it here.
    std::array<uint8_t, 8> list = list_checksum_in(hall.data);
    int64_t waiting = int64_t(names_ending(hall.spool, ".vte").size());
    TERMINAL_STATUS status;
    {
        std::lock_guard<std::mutex> lock(hall.mutex);
        hall.status.list = list;
        status = status_at(hall.status, hall.closes, waiting, now);
    }
    write_status(hall.folder, hall.tag, status);
}
