// The kiosk's status and its close: the facts the status is made of, and the two files'
// reads and writes in the ballot folder.
#include "kiosk/hall.h"

#include <unistd.h>

#include "formats/votekeys.h"
#include "kiosk/disk.h"
#include "kiosk/store.h"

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

} // namespace

HALL hall_at_start(const std::string& folder, const std::string& data, const std::string& terminal,
                   const std::string& version, int64_t now) {
    HALL hall;
    hall.folder = folder;
    hall.data = data;
    hall.tag = terminal_tag(terminal);
    hall.status.terminal = terminal;
    hall.status.version = version;
    hall.status.list = list_checksum_in(data);
    hall.status.data = data_checksum(data);
    hall.status.since = now;
    remove_cut_writes(hall);
    return hall;
}

TERMINAL_SHOWS key_screen_shows(const HALL& hall, int64_t now) {
    return voting_closed(hall.closes, now) ? TERMINAL_SHOWS::CLOSED : TERMINAL_SHOWS::KEY_SCREEN;
}

int64_t visit_end_ms(const HALL& hall) {
    if (!hall.closes) {
        return 0;
    }
    return (*hall.closes + CLOSE_MARGIN_SECONDS - VISIT_END_SLACK_SECONDS) * 1000;
}

TERMINAL_STATUS status_at(const HALL& hall, int64_t waiting, int64_t now) {
    TERMINAL_STATUS s = hall.status;
    s.waiting = waiting;
    s.written = now;
    s.closes = hall.closes;
    return s;
}

void hall_shows(HALL& hall, TERMINAL_SHOWS shows) {
    hall.changed |= hall.status.shows != shows;
    hall.status.shows = shows;
}

void hall_visit_ended(HALL& hall, int64_t now) {
    hall.status.last_visit = now;
    hall.changed = true;
    hall.next_closed = now; // the visit's end tells the visitor whether voting closed meanwhile
}

void hall_tick(HALL& hall, int64_t waiting, int64_t now) {
    if (now >= hall.next_closed) {
        std::optional<int64_t> closes;
        if (read_closed(hall.folder, &closes) == 0 && (closes || folder_is_the_partys(hall))) {
            hall.changed |= closes != hall.closes;
            hall.closes = closes;
        }
        hall.next_closed = now + CLOSED_PERIOD_SECONDS;
    }
    if (hall.changed || now >= hall.next_status) {
        // The list is read afresh: an organiser who changes it between visits sees it here.
        hall.status.list = list_checksum_in(hall.data);
        // A write that fails is not tried again before its turn: the folder may be hanging.
        write_status(hall.folder, hall.tag, status_at(hall, waiting, now));
        hall.changed = false;
        hall.next_status = now + STATUS_PERIOD_SECONDS;
    }
}
