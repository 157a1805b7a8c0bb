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

// A share that dropped off can leave an empty mount point in the folder's place, where no
// voting-closed is found; voting reopens only where the terminals' statuses are seen.
bool folder_is_the_partys(const std::string& folder) {
    return access((folder + "/" + TERMINALS_FOLDER).c_str(), F_OK) == 0;
}

void write_due_status(const std::shared_ptr<HALL>& shared, int64_t now, const SHARE_POST& share);

// The temporaries of this terminal's status writes, in a job's process. The worker runs one job
// at a time, so none of them is being written.
void remove_own_temporaries(const std::string& folder, const std::string& tag) {
    std::string terminals = folder + "/" + TERMINALS_FOLDER;
    std::string own = "." + tag + STATUS_SUFFIX + ".";
    for (const std::string& name : names_ending(terminals, "")) {
        if (name.rfind(own, 0) == 0) {
            unlink((terminals + "/" + name).c_str());
        }
    }
}

// voting-closed read by a job of the share worker, in its own process; the answer, when the
// folder gave one, comes back to the hall, and a close that changed goes out at once.
void read_close(const std::shared_ptr<HALL>& hall, int64_t now, const SHARE_POST& share) {
    std::string folder = hall->folder;
    share.post_job(
        [folder] {
            std::optional<int64_t> closes;
            bool known =
                read_closed(folder, &closes) == 0 && (closes || folder_is_the_partys(folder));
            std::string answer;
            put_number(&answer, known);
            put_number(&answer, closes.has_value());
            put_number(&answer, closes.value_or(0));
            return answer;
        },
        [hall, now, share](std::optional<std::string> answer) {
            std::string_view at = answer ? *answer : std::string_view();
            int64_t known = 0, has = 0, value = 0;
            if (!take_number(&at, &known) || !known || !take_number(&at, &has) ||
                !take_number(&at, &value)) {
                return;
            }
            std::optional<int64_t> closes;
            if (has) {
                closes = value;
            }
            {
                std::lock_guard<std::mutex> lock(hall->mutex);
                hall->changed |= closes != hall->closes;
                hall->closes = closes;
                hall->visit_end_ms = visit_end_ms(closes);
            }
            write_due_status(hall, now, share);
        });
}

// The status written when it changed or its turn came, by a job of the share worker.
void write_due_status(const std::shared_ptr<HALL>& shared, int64_t now, const SHARE_POST& share) {
    HALL& hall = *shared;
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
    std::string folder = hall.folder, tag = hall.tag;
    bool cut_write;
    {
        std::lock_guard<std::mutex> lock(hall.mutex);
        cut_write = hall.cut_write;
    }
    share.post_job(
        [folder, tag, status, cut_write] {
            int error = write_status(folder, tag, status);
            if (error == 0 && cut_write) {
                remove_own_temporaries(folder, tag);
            }
            std::string answer;
            put_number(&answer, error);
            return answer;
        },
        [shared](std::optional<std::string> answer) {
            std::string_view at = answer ? *answer : std::string_view();
            int64_t error = 0;
            bool through = take_number(&at, &error) && error == 0;
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->cut_write = !through;
        });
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
}

// A status write cut by a kill leaves its hidden temporary behind; the next start removes it.
void remove_cut_writes(const std::shared_ptr<HALL>& hall, const SHARE_POST& share) {
    std::string folder = hall->folder, tag = hall->tag;
    share.post_job(
        [folder, tag] {
            remove_own_temporaries(folder, tag);
            return std::string();
        },
        [](std::optional<std::string>) {});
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

void hall_tick(const std::shared_ptr<HALL>& shared, int64_t now, const SHARE_POST& share) {
    HALL& hall = *shared;
    bool read_due;
    {
        std::lock_guard<std::mutex> lock(hall.mutex);
        read_due = now >= hall.next_closed;
        hall.next_closed = read_due ? now + CLOSED_PERIOD_SECONDS : hall.next_closed;
    }
    if (read_due) {
        read_close(shared, now, share);
    }
    write_due_status(shared, now, share);
}
