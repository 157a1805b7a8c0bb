// The kiosk's status and its close: the facts the status is made of, and the two files'
// reads and writes in the ballot folder, whose file times are the hall's clock.
#include "kiosk/hall.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "formats/votekeys.h"
#include "kiosk/disk.h"

struct HALL {
    // Set at the start, then only read: by the screens and the worker alike.
    std::shared_ptr<const BALLOT_PLACES> places;
    std::string tag; // the terminal's name as a file name holds it
    // The mutex guards what follows but the atomics, which the machine and the screens read
    // during visits.
    std::mutex mutex;
    TERMINAL_STATUS status;        // what the kiosk says of itself, but for its time and spool
    std::optional<int64_t> closes; // voting-closed, as last read
    bool changed = true;           // the status goes out at the next tick, not in its turn
    bool cut_write = false;        // a status write failed: its temporary may be in the folder
    int64_t next_status = 0;       // on the steady clock
    int64_t next_closed = 0;
    int64_t clash_until = 0;              // another terminal of this name was seen live until then
    bool clock_said = false;              // the clock's offset was said on standard error
    std::string status_refused;           // why the status file was last refused, said once
    std::string close_refused;            // why voting-closed was last refused, said once
    std::atomic<int64_t> clock_offset{0}; // the ballot folder's clock less this terminal's, seconds
    std::atomic<int64_t> visit_end_ms{0}; // visit_end_ms(closes, clock_offset)
};

namespace {

std::array<uint8_t, 8> list_checksum_in(const std::string& data) {
    std::vector<uint8_t> list;
    read_whole(data + "/" + COMPO_FILE, &list);
    return list_checksum(list);
}

// A share that dropped off can leave an empty mount point in the folder's place, where no
// voting-closed is found; voting reopens only where the terminals' statuses are seen.
bool folder_is_the_partys(const std::string& folder) {
    return access((folder + "/" + TERMINALS_FOLDER).c_str(), F_OK) == 0;
}

int64_t milliseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void write_due_status(const std::shared_ptr<HALL>& shared, int64_t now, const SHARE_POST& share);

// The temporaries of this terminal's status writes, in a job's process. The worker runs one job
// at a time, so none of them is being written.
void remove_own_temporaries(const std::string& folder, const std::string& tag) {
    std::string own = "." + tag + STATUS_SUFFIX + ".";
    OPEN_FOLDER ballots(AT_FDCWD, folder.c_str(), false);
    OPEN_FOLDER terminals(ballots.fd, TERMINALS_FOLDER, true);
    std::vector<std::string> names;
    if (ballots.error || terminals.error || list_names_in(terminals.fd, "", &names) != 0) {
        return;
    }
    for (const std::string& name : names) {
        if (name.rfind(own, 0) == 0) {
            unlinkat(terminals.fd, name.c_str(), 0);
        }
    }
}

// The status as it goes out, with the close and the clock's offset as the hall knows them; the
// job that writes it adds the spool's count and the time.
// The status as it goes out, with the close and the clock's offset as the hall knows them; the
// job that writes it adds the spool's count and the time.
TERMINAL_STATUS status_at(const HALL& hall) {
    TERMINAL_STATUS s = hall.status;
    s.closes = hall.closes;
    s.clock = hall.clock_offset;
    return s;
}

void set_close(HALL& hall, std::optional<int64_t> closes) {
    hall.changed |= closes != hall.closes;
    hall.closes = closes;
    hall.visit_end_ms = visit_end_ms(closes, hall.clock_offset);
}

// A voting-closed that says no time of the years 2000 to 9999, or is a link planted in its
// place: said once, and the close known kept.
void say_close_refused(HALL& hall, int error) {
    std::string now = error == EINVAL  ? "says no close time of the years 2000 to 9999"
                      : error == ELOOP ? file_error_text(error)
                                       : std::string();
    if (!now.empty() && now != hall.close_refused) {
        std::fprintf(stderr, "quelp-kiosk: %s: %s: passed over\n",
                     closed_path(hall.places->folder).c_str(), now.c_str());
    }
    hall.close_refused = now;
}

// What the job that reads voting-closed finds: 0 and the close (none: voting is open), or the
// errno of a file that says nothing of this party's close.
struct CLOSE_READ {
    int error = 0;
    std::optional<int64_t> closes;
    auto fields() { return std::tie(error, closes); }
};

// voting-closed read by a job of the share worker, in its own process; the answer, when the
// folder gave one, comes back to the hall, and a close that changed goes out at once. A file
// that says no time in range is said, and the close known is kept.
void read_close(const std::shared_ptr<HALL>& hall, int64_t now, const SHARE_POST& share) {
    share.post_job(
        [places = hall->places] {
            CLOSE_READ read;
            int error = read_closed(places->folder, &read.closes);
            bool known = error == 0 && (read.closes || folder_is_the_partys(places->folder));
            read.error = known ? 0 : error == 0 ? ENOENT : error;
            return read;
        },
        [hall, now, share](std::optional<CLOSE_READ> read) {
            if (!read) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(hall->mutex);
                say_close_refused(*hall, read->error);
                if (read->error != 0) {
                    return;
                }
                set_close(*hall, read->closes);
            }
            write_due_status(hall, now, share);
        });
}

// What a status write finds: 0 or the errno of the write, how far the folder's clock is from
// this terminal's (when the new file's time was seen), and whether another live run of the
// kiosk wrote the file last under this terminal's name.
struct STATUS_WRITTEN {
    int error = 0;
    bool timed = false;
    int64_t offset = 0;
    bool clash = false;
    auto fields() { return std::tie(error, timed, offset, clash); }
};

// Runs in the job's process: the file as another terminal left it, then this one's status (and,
// after a write that did not go through, what that left), and the time the folder gave the new
// file. The spool is counted as the status goes out, so that
// it never says a ballot waits that was delivered meanwhile.
STATUS_WRITTEN status_job(const BALLOT_PLACES& places, const std::string& tag,
                          TERMINAL_STATUS status, bool cut_write) {
    std::string path = status_path(places.folder, tag);
    TERMINAL_STATUS before;
    std::string why;
    struct stat was {};
    bool other = read_status(path, &before, &why) == 0 && lstat(path.c_str(), &was) == 0 &&
                 before.instance != status.instance && before.instance != places.previous &&
                 before.shows != TERMINAL_SHOWS::STOPPED;
    status.waiting = int64_t(names_ending(places.spool, ".vte").size());
    timespec start, end;
    clock_gettime(CLOCK_REALTIME, &start);
    status.written = start.tv_sec;
    STATUS_WRITTEN written;
    written.error = write_status(places.folder, tag, status);
    clock_gettime(CLOCK_REALTIME, &end);
    if (written.error == 0 && cut_write) {
        remove_own_temporaries(places.folder, tag);
    }
    struct stat st {};
    written.timed = written.error == 0 && lstat(path.c_str(), &st) == 0;
    if (written.timed) {
        int64_t offset_ms =
            milliseconds(st.st_mtim) - (milliseconds(start) + milliseconds(end)) / 2;
        written.offset = std::lround(double(offset_ms) / 1000);
        written.clash = other && st.st_mtime - was.st_mtime <= STATUS_LIVE_SECONDS;
    }
    return written;
}

// A status file, or terminals/, that is not what it should be (a link planted in its place, a
// folder): said once, as the status is not written there until it is mended.
void say_refused(HALL& hall, int error) {
    bool refused = error == ELOOP || error == ENOTDIR || error == EISDIR || error == EINVAL;
    std::string now =
        refused ? status_path(hall.places->folder, hall.tag) + ": " + file_error_text(error)
                : std::string();
    if (!now.empty() && now != hall.status_refused) {
        std::fprintf(stderr,
                     "quelp-kiosk: %s (there or on the way): this terminal's status is not "
                     "written there\n",
                     now.c_str());
    }
    hall.status_refused = now;
}

// What the hall learns from its status write: the clock's offset, said when it is off by more
// than CLOCK_SKEW_SECONDS, and a name clash, said when it starts and when it ends.
void status_written(HALL& hall, int64_t now, const std::optional<STATUS_WRITTEN>& written) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    // A write that did not go through may have left its temporary: the next one removes it.
    hall.cut_write = !written || written->error != 0;
    if (!written) {
        return;
    }
    say_refused(hall, written->error);
    if (!written->timed) {
        return;
    }
    int64_t offset = written->offset;
    bool off = offset > CLOCK_SKEW_SECONDS || offset < -CLOCK_SKEW_SECONDS;
    if (off && (!hall.clock_said || std::llabs(offset - hall.clock_offset) > CLOCK_SKEW_SECONDS)) {
        std::fprintf(stderr,
                     "quelp-kiosk: this terminal's clock is %lld s %s the ballot folder's; the "
                     "kiosk goes by the folder's (keep the terminals' clocks in sync)\n",
                     std::llabs(offset), offset > 0 ? "behind" : "ahead of");
    }
    hall.clock_said = off;
    hall.clock_offset = offset;
    hall.visit_end_ms = visit_end_ms(hall.closes, offset);
    bool was = hall.status.name_clash;
    if (written->clash) {
        hall.clash_until = now + STATUS_LIVE_SECONDS;
    }
    bool is = now < hall.clash_until;
    hall.status.name_clash = is;
    if (is != was) {
        hall.changed = true;
        std::fprintf(stderr,
                     is ? "quelp-kiosk: another terminal of the hall runs under the name %s: no "
                          "key is taken here until each terminal has a name of its own (--name)\n"
                        : "quelp-kiosk: the name %s is this terminal's alone again\n",
                     hall.status.terminal.c_str());
    }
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
    std::array<uint8_t, 8> list = list_checksum_in(hall.places->data);
    TERMINAL_STATUS status;
    bool cut_write;
    {
        std::lock_guard<std::mutex> lock(hall.mutex);
        hall.status.list = list;
        status = status_at(hall);
        cut_write = hall.cut_write;
    }
    share.post_job([places = hall.places, tag = hall.tag, status,
                    cut_write] { return status_job(*places, tag, status, cut_write); },
                   [shared, now](std::optional<STATUS_WRITTEN> written) {
                       status_written(*shared, now, written);
                   });
}

} // namespace

std::shared_ptr<HALL> make_hall(std::shared_ptr<const BALLOT_PLACES> places,
                                const std::string& version, int64_t now) {
    auto hall = std::make_shared<HALL>();
    hall->places = places;
    hall->tag = terminal_tag(places->terminal);
    hall->status.terminal = places->terminal;
    hall->status.instance = places->instance;
    hall->status.version = version;
    hall->status.list = list_checksum_in(places->data);
    hall->status.data = data_checksum(places->data);
    hall->status.since = now;
    hall->status.signs = places->signer.public_key();
    return hall;
}

// A status write cut by a kill leaves its hidden temporary behind; the next start removes it.
void remove_cut_writes(const std::shared_ptr<HALL>& hall, const SHARE_POST& share) {
    share.post_job(
        [places = hall->places, tag = hall->tag] { remove_own_temporaries(places->folder, tag); },
        [] {});
}

int64_t hall_now(const HALL& hall) {
    return int64_t(time(nullptr)) + hall.clock_offset;
}

TERMINAL_SHOWS key_screen_shows(std::optional<int64_t> closes, int64_t now) {
    return voting_closed(closes, now) ? TERMINAL_SHOWS::CLOSED : TERMINAL_SHOWS::KEY_SCREEN;
}

const std::atomic<int64_t>* hall_visit_end(const HALL& hall) {
    return &hall.visit_end_ms;
}

int64_t visit_end_ms(std::optional<int64_t> closes, int64_t offset) {
    if (!closes) {
        return 0;
    }
    return (*closes + CLOSE_MARGIN_SECONDS - VISIT_END_SLACK_SECONDS - offset) * 1000;
}

std::optional<int64_t> hall_closes(HALL& hall) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    return hall.closes;
}

bool hall_name_clash(HALL& hall) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    return hall.status.name_clash;
}

bool hall_shows(HALL& hall, TERMINAL_SHOWS shows) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    bool other = hall.status.shows != shows;
    hall.changed |= other;
    hall.status.shows = shows;
    return other;
}

void hall_visit_ended(HALL& hall, int64_t ended) {
    std::lock_guard<std::mutex> lock(hall.mutex);
    hall.status.last_visit = ended;
    hall.changed = true;
    hall.next_closed = 0;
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
