// The two files through which the organisers see the hall and close voting, read and written
// alike by the kiosk and the tally: each terminal's status in the ballot folder's terminals/,
// and voting-closed beside the ballots. Both are text, one "key value" a line, written whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// BALLOTS/terminals/TAG.status, TAG the terminal's name as a file name may hold it. Never a
// ballot: the tally takes only *.vte for one.
constexpr const char* TERMINALS_FOLDER = "terminals";
constexpr const char* STATUS_SUFFIX = ".status";
constexpr const char* STATUS_MAGIC = "quelp-status 1";
// A kiosk writes its status this often and at each change; a status file not written for
// STATUS_LIVE_SECONDS is late.
constexpr int64_t STATUS_PERIOD_SECONDS = 5;
constexpr int64_t STATUS_LIVE_SECONDS = 20;
// The terminals' clocks differ; the ballot folder's file times are the hall's one clock, by
// which a status is late, a lock stale, a visit recorded and voting closed. A kiosk learns the
// folder's clock from the status it just wrote, and a clock of its own off by more than this
// is said, by the kiosk and by the tally.
constexpr int64_t CLOCK_SKEW_SECONDS = 5;

// BALLOTS/voting-closed: "closes SECONDS"; absent, voting is open. A visit in progress at the
// close goes on until at most CLOSE_MARGIN_SECONDS after it; a visit recorded later counts not.
// A close is a time of the years 2000 to 9999 (UTC): any other says no time, and the sums of a
// close with its margin stay far inside 64 bits.
constexpr const char* CLOSED_FILE = "voting-closed";
constexpr int64_t CLOSE_MARGIN_SECONDS = 300;
constexpr int64_t EARLIEST_CLOSE = 946684800;  // 2000-01-01 00:00:00
constexpr int64_t LATEST_CLOSE = 253402300799; // 9999-12-31 23:59:59
// A kiosk reads voting-closed this often.
constexpr int64_t CLOSED_PERIOD_SECONDS = 5;

// What a terminal shows; "stopped" is written at its clean end, "sound-setup" while the sound
// setup at its start waits for an answer.
enum class TERMINAL_SHOWS { KEY_SCREEN, VISIT, VOTE_SAVED, CLOSED, STOPPED, SOUND_SETUP };
// Its name, as the status file writes it: "key-screen", "visit", "vote-saved", "closed",
// "stopped", "sound-setup".
const char* shows_name(TERMINAL_SHOWS shows);

struct TERMINAL_STATUS {
    std::string terminal;          // its name, as the visit records carry it
    std::string version;           // what its --version says
    std::array<uint8_t, 8> list{}; // the competition list's checksum, as the visit records carry it
    std::array<uint8_t, 8> data{}; // data_checksum of its data set
    int64_t waiting = 0;           // ballots waiting in its spool
    int64_t last_visit = 0;        // the end of its last visit, seconds since 1970; 0 for none
    TERMINAL_SHOWS shows = TERMINAL_SHOWS::KEY_SCREEN;
    int64_t since = 0;             // when it started
    int64_t written = 0;           // when this status was written, by the terminal's clock
    std::optional<int64_t> closes; // the close time the terminal knows of
    std::string instance;    // this run of the kiosk, at random: one name's two terminals differ
    int64_t clock = 0;       // the ballot folder's clock less the terminal's, in seconds
    bool name_clash = false; // another live terminal writes this terminal's status file
    std::optional<std::array<uint8_t, 32>> signs; // the public key its ballots are signed with
};

// The file's text: the magic line, then every field. A control character in a name or the
// version shows as a space, so that every value stays on its line.
std::string status_text(const TERMINAL_STATUS& status);
// The status of a file's text; false with the reason (e.g. "line 3: waiting: a count expected")
// when it is no status of this version or lacks a field. Unknown keys are passed over.
bool parse_status(std::string_view text, TERMINAL_STATUS* status, std::string* why);

// How a terminal is seen by its status file, last written at `modified`, at now, both by the
// ballot folder's clock.
enum class TERMINAL_STATE { LIVE, LATE, STOPPED };
TERMINAL_STATE terminal_state(const TERMINAL_STATUS& status, int64_t modified, int64_t now);
// A file dated ahead of now by more than CLOCK_SKEW_SECONDS, both by the folder's clock, was
// written by no kiosk, and says nothing of a terminal.
bool dated_ahead(int64_t modified, int64_t now);

// The ballot folder's clock now: the time it gives a hidden file made there (its name starting
// with CLOCK_PROBE) and removed at once. 0 with *now set, or the errno of a folder that takes
// no file.
constexpr const char* CLOCK_PROBE = ".quelp-clock-";
int folder_clock(const std::string& folder, int64_t* now);

// folder/terminals/TAG.status.
std::string status_path(const std::string& folder, const std::string& tag);
// Writes the status whole into folder/terminals/ (made when missing), as write_durable_in does:
// 0 or the errno, ELOOP when terminals/ or the status is a link.
int write_status(const std::string& folder, const std::string& tag, const TERMINAL_STATUS& status);
// The status in the file at path: 0; the errno of a failed read (ELOOP for a link at path's
// end, which is not followed); or EINVAL with the reason in *why for a file that is no status.
int read_status(const std::string& path, TERMINAL_STATUS* status, std::string* why);
// The same for the file name in the folder open as folder_fd.
int read_status_in(int folder_fd, const std::string& name, TERMINAL_STATUS* status,
                   std::string* why);

// voting-closed's text, and the close time of one; nullopt for a text that is none, or a time
// outside EARLIEST_CLOSE to LATEST_CLOSE.
std::string closed_text(int64_t closes);
std::optional<int64_t> parse_closed(std::string_view text);
bool close_in_range(int64_t closes);
// folder/voting-closed.
std::string closed_path(const std::string& folder);
// Closing voting at closes, written whole as write_durable_in does (ELOOP for a link in
// voting-closed's place); reopening. 0 or the errno (reopening an open folder is done).
int write_closed(const std::string& folder, int64_t closes);
int remove_closed(const std::string& folder);
// What folder says: 0 with *closes set (nullopt when voting is open); the errno of a failed
// read (ELOOP for a link, not followed); EINVAL for a file that says no time.
int read_closed(const std::string& folder, std::optional<int64_t>* closes);
// Whether voting is closed at now; whether a visit recorded at time still counts, `margin`
// seconds after the close at most (the tally's --margin may widen or narrow the kiosks' one).
bool voting_closed(std::optional<int64_t> closes, int64_t now);
bool visit_counts(std::optional<int64_t> closes, int64_t time,
                  int64_t margin = CLOSE_MARGIN_SECONDS);

// The checksum of the data set in folder apart from its competition list: BLAKE2b, 8 bytes, of
// its DATA_SET_FILES (formats.h) in their order, a missing file counting as empty.
std::array<uint8_t, 8> data_checksum(const std::string& folder);
