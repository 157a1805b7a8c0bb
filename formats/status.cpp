// The terminals' status files and voting-closed: their text both ways, and their whole-file
// writes and reads in the ballot folder, none of them through a link planted there.
#include "formats/status.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "formats/formats.h"

namespace {

// Either file is a few hundred bytes; more is no file of ours.
constexpr size_t MAX_FILE_BYTES = 64 * 1024;

// Indexed by the value of TERMINAL_SHOWS, both ways: shows_name looks the word up and parse_shows
// turns the index back into the enum. The order must follow the enum's, and a new state needs its
// word at the same position.
constexpr std::array<const char*, 6> SHOWS_NAMES = {"key-screen", "visit",   "vote-saved",
                                                    "closed",     "stopped", "sound-setup"};

std::string one_line(const std::string& value) {
    std::string out = value;
    for (char& c : out) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
        // negative, count as below 0x20 and turn into a space.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

std::string hex8(const std::array<uint8_t, 8>& bytes) {
    // Two digits a byte and the zero byte that sodium_bin2hex appends, 17 in all.
    char out[2 * 8 + 1];
    sodium_bin2hex(out, sizeof out, bytes.data(), bytes.size());
    return out;
}

std::string hex_of(uint32_t number) {
    char out[9];
    std::snprintf(out, sizeof out, "%08x", unsigned(number));
    return out;
}

// sodium_hex2bin given an end pointer stops at the first character that is no hex digit and still
// returns 0, so the comparison of end with the text's end is what refuses a bad tail. On false,
// bytes may already be partly overwritten.
template <size_t N> bool parse_hex_bytes(std::string_view text, std::array<uint8_t, N>* bytes) {
    size_t length = 0;
    const char* end = nullptr;
    return text.size() == 2 * bytes->size() &&
           sodium_hex2bin(bytes->data(), bytes->size(), text.data(), text.size(), nullptr, &length,
                          &end) == 0 &&
           end == text.data() + text.size() && length == bytes->size();
}

bool parse_hex8(std::string_view text, std::array<uint8_t, 8>* bytes) {
    return parse_hex_bytes(text, bytes);
}

// Digits alone, as the writers make them: no sign, no spaces.
bool parse_count(std::string_view text, int64_t* value) {
    // std::from_chars would take a leading '-' for a signed type, so the first character is
    // checked here; parse_signed relies on that too.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // A count too large for 64 bits comes back as an error, and "12x" stops before the x and fails
    // the end check, though *value is 12 by then.
    return error == std::errc() && end == text.data() + text.size();
}

// A count that may be below zero: "-" and digits.
bool parse_signed(std::string_view text, int64_t* value) {
    // The sign is taken off once and the rest must be a plain count, so "-" and "--5" are refused.
    // The digits are at most INT64_MAX, so negating them cannot overflow.
    bool minus = text.starts_with('-');
    if (!parse_count(text.substr(minus ? 1 : 0), value)) {
        return false;
    }
    *value = minus ? -*value : *value;
    return true;
}

bool parse_shows(std::string_view text, TERMINAL_SHOWS* shows) {
    for (size_t i = 0; i < SHOWS_NAMES.size(); i++) {
        if (text == SHOWS_NAMES[i]) {
            *shows = TERMINAL_SHOWS(i);
            return true;
        }
    }
    return false;
}

// One field of a status: its key, how its value is read, whether a status needs it.
struct FIELD {
    const char* key;
    // Returns false for a value it cannot read, which makes parse_status refuse the whole text.
    bool (*parse)(std::string_view value, TERMINAL_STATUS* status);
    // A field not needed may be absent; the status then keeps the member's default, for example
    // clock 0 or no closes.
    bool needed;
};

// The table drives parse_status: a field written by status_text but without a row here is passed
// over as unknown. The text fields take whatever value stands there, even an empty one, as their
// comma expression assigns and then yields true.
const FIELD FIELDS[] = {
    {"terminal", [](std::string_view v, TERMINAL_STATUS* s) { return s->terminal = v, true; },
     true},
    {"version", [](std::string_view v, TERMINAL_STATUS* s) { return s->version = v, true; }, true},
    {"list", [](std::string_view v, TERMINAL_STATUS* s) { return parse_hex8(v, &s->list); }, true},
    {"data", [](std::string_view v, TERMINAL_STATUS* s) { return parse_hex8(v, &s->data); }, true},
    {"waiting", [](std::string_view v, TERMINAL_STATUS* s) { return parse_count(v, &s->waiting); },
     true},
    {"last_visit",
     [](std::string_view v, TERMINAL_STATUS* s) { return parse_count(v, &s->last_visit); }, true},
    {"shows", [](std::string_view v, TERMINAL_STATUS* s) { return parse_shows(v, &s->shows); },
     true},
    {"since", [](std::string_view v, TERMINAL_STATUS* s) { return parse_count(v, &s->since); },
     true},
    {"written", [](std::string_view v, TERMINAL_STATUS* s) { return parse_count(v, &s->written); },
     true},
    {"closes",
     [](std::string_view v, TERMINAL_STATUS* s) {
         // Parsed into a local first, so that the optional is filled only by a count that was read
         // in full.
         int64_t closes = 0;
         return parse_count(v, &closes) && (s->closes = closes, true);
     },
     false},
    {"instance", [](std::string_view v, TERMINAL_STATUS* s) { return s->instance = v, true; },
     false},
    {"clock", [](std::string_view v, TERMINAL_STATUS* s) { return parse_signed(v, &s->clock); },
     false},
    {"name_clash",
     [](std::string_view v, TERMINAL_STATUS* s) {
         // Only these two words are accepted; the comma's true reports success for "no" as well,
         // where the assigned value itself is false.
         return (v == "yes" || v == "no") && (s->name_clash = v == "yes", true);
     },
     false},
    {"signs",
     [](std::string_view v, TERMINAL_STATUS* s) {
         std::array<uint8_t, 32> key;
         return parse_hex_bytes(v, &key) && (s->signs = key, true);
     },
     false},
};

// The pointer returned is into FIELDS, so parse_status can use the address as the field's identity
// when it looks for repeated and absent ones.
const FIELD* field_of(std::string_view key) {
    for (const FIELD& f : FIELDS) {
        if (key == f.key) {
            return &f;
        }
    }
    return nullptr;
}

// The next line of text from *at, without its newline; *at moves past it.
std::string_view next_line(std::string_view text, size_t* at) {
    // A last line without a newline is still returned, and *at then equals the text's size, which
    // ends the caller's loop. For "a\nb" the calls give "a" with *at 2, then "b" with *at 3.
    size_t end = text.find('\n', *at);
    std::string_view line = text.substr(*at, end == std::string_view::npos ? end : end - *at);
    *at = end == std::string_view::npos ? text.size() : end + 1;
    return line;
}

bool failed(std::string* why, const std::string& what) {
    *why = what;
    return false;
}

int write_text_in(int folder_fd, const std::string& name, const std::string& text) {
    return write_durable_in(folder_fd, name,
                            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// name never read through a link: the link's file lies outside the folder.
int read_text_in(int folder_fd, const std::string& name, std::string* text) {
    std::vector<uint8_t> bytes;
    if (read_data_file_in(folder_fd, name.c_str(), &bytes, MAX_FILE_BYTES) != 0) {
        // Callers take 0 for success, so a failed read that left errno at 0 must still give an
        // error.
        return errno ? errno : EIO;
    }
    text->assign(bytes.begin(), bytes.end());
    return 0;
}

} // namespace

const char* shows_name(TERMINAL_SHOWS shows) {
    // No range check: shows must be one of the enum's own values.
    return SHOWS_NAMES[size_t(shows)];
}

std::string status_text(const TERMINAL_STATUS& s) {
    std::string out = std::string(STATUS_MAGIC) + "\n";
    auto add = [&out](const char* key, const std::string& value) {
        out += std::string(key) + " " + value + "\n";
    };
    add("terminal", one_line(s.terminal));
    add("version", one_line(s.version));
    add("list", hex8(s.list));
    add("data", hex8(s.data));
    add("waiting", std::to_string(s.waiting));
    add("last_visit", std::to_string(s.last_visit));
    add("shows", shows_name(s.shows));
    add("since", std::to_string(s.since));
    add("written", std::to_string(s.written));
    // Left out rather than written as 0, so that the reader can tell no known close from a time.
    if (s.closes) {
        add("closes", std::to_string(*s.closes));
    }
    add("instance", one_line(s.instance));
    add("clock", std::to_string(s.clock));
    add("name_clash", s.name_clash ? "yes" : "no");
    if (s.signs) {
        char key[2 * 32 + 1];
        sodium_bin2hex(key, sizeof key, s.signs->data(), s.signs->size());
        add("signs", key);
    }
    return out;
}

// Fields may come in any order. They are gathered in a local status that is copied out only at the
// end, so a refused text leaves *status as it was; why must point to a string, as each refusal
// writes to it.
bool parse_status(std::string_view text, TERMINAL_STATUS* status, std::string* why) {
    size_t at = 0;
    // The whole line must match, version number included, so another format version is refused
    // outright, while a mere extra key further down is tolerated.
    if (next_line(text, &at) != STATUS_MAGIC) {
        return failed(why, std::string("line 1: \"") + STATUS_MAGIC + "\" expected");
    }
    TERMINAL_STATUS s;
    std::vector<const FIELD*> seen;
    for (int number = 2; at < text.size(); number++) {
        std::string_view line = next_line(text, &at);
        // Split at the first space only, so a value may hold spaces: "terminal hall 1" gives the
        // key "terminal" and the value "hall 1". Without a space the whole line is the key and the
        // value is empty, which a count or checksum then refuses.
        size_t space = line.find(' ');
        std::string_view key = line.substr(0, space);
        std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
        const FIELD* f = field_of(key);
        if (!f) {
            continue; // a later version's, or nothing: readers pass over what they do not know
        }
        std::string where = "line " + std::to_string(number) + ": " + f->key;
        // A repeated known field is an error instead of letting the last one win; repeated unknown
        // keys never get this far.
        if (std::find(seen.begin(), seen.end(), f) != seen.end()) {
            return failed(why, where + " a second time");
        }
        if (!f->parse(value, &s)) {
            return failed(why, where + ": \"" + std::string(value) + "\" cannot be read");
        }
        seen.push_back(f);
    }
    for (const FIELD& f : FIELDS) {
        if (f.needed && std::find(seen.begin(), seen.end(), &f) == seen.end()) {
            return failed(why, std::string("no ") + f.key);
        }
    }
    *status = s;
    return true;
}

bool dated_ahead(int64_t modified, int64_t now) {
    // The limit itself is still accepted: with now at 100, a file dated 105 is not ahead and one
    // dated 106 is.
    return modified - now > CLOCK_SKEW_SECONDS;
}

TERMINAL_STATE terminal_state(const TERMINAL_STATUS& status, int64_t modified, int64_t now) {
    // Checked before the age, so a terminal that ended cleanly stays STOPPED however old its file
    // grows and does not turn LATE.
    if (status.shows == TERMINAL_SHOWS::STOPPED) {
        return TERMINAL_STATE::STOPPED;
    }
    // An age of 20 seconds is still LIVE, 21 is LATE. A file dated after now has a negative age
    // and comes out LIVE, which is why dated_ahead is a separate question.
    return now - modified <= STATUS_LIVE_SECONDS ? TERMINAL_STATE::LIVE : TERMINAL_STATE::LATE;
}

int folder_clock(const std::string& folder, int64_t* now) {
    // Must come before randombytes_random; calling it again in a process where libsodium is
    // already set up does no harm.
    if (sodium_init() < 0) {
        return EIO;
    }
    std::string path =
        folder + "/" + CLOCK_PROBE + std::to_string(getpid()) + "-" + hex_of(randombytes_random());
    // O_EXCL refuses a name that already exists, a link included, so the time read below is that
    // of a file made by this call.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    // The error is settled before close and unlink, either of which may change errno. A byte is
    // written so that the modification time comes from a write, as a status file's does. On
    // failure *now is still assigned, but means nothing.
    int error = write(fd, "", 1) == 1 && fstat(fd, &st) == 0 ? 0 : errno ? errno : EIO;
    close(fd);
    unlink(path.c_str());
    *now = st.st_mtime;
    return error;
}

std::string status_path(const std::string& folder, const std::string& tag) {
    return folder + "/" + TERMINALS_FOLDER + "/" + tag + STATUS_SUFFIX;
}

int write_status(const std::string& folder, const std::string& tag, const TERMINAL_STATUS& status) {
    OPEN_FOLDER ballots(AT_FDCWD, folder.c_str(), false);
    if (ballots.error) {
        return ballots.error;
    }
    // The folder's mode as the umask leaves it: every terminal of the party writes there.
    if (int error = make_folder_in(ballots.fd, TERMINALS_FOLDER, 0777, true)) {
        return error;
    }
    OPEN_FOLDER terminals(ballots.fd, TERMINALS_FOLDER, true);
    if (terminals.error) {
        return terminals.error;
    }
    return write_text_in(terminals.fd, tag + STATUS_SUFFIX, status_text(status));
}

int read_status(const std::string& path, TERMINAL_STATUS* status, std::string* why) {
    // AT_FDCWD lets a plain path go through the same code: a relative one counts from the working
    // directory, an absolute one ignores it.
    return read_status_in(AT_FDCWD, path, status, why);
}

int read_status_in(int folder_fd, const std::string& name, TERMINAL_STATUS* status,
                   std::string* why) {
    std::string text;
    int error = read_text_in(folder_fd, name, &text);
    if (error) {
        *why = data_error();
        return error;
    }
    // A text that was read but is no status gets the file's name before the parser's reason, as in
    // "hall.status: no since".
    if (!parse_status(text, status, why)) {
        *why = name + ": " + *why;
        return EINVAL;
    }
    return 0;
}

std::string closed_text(int64_t closes) {
    // The range is not checked here or in write_closed: a time outside close_in_range would be
    // written, and read_closed would then answer EINVAL.
    return "closes " + std::to_string(closes) + "\n";
}

std::optional<int64_t> parse_closed(std::string_view text) {
    size_t at = 0;
    std::string_view line = next_line(text, &at);
    int64_t closes = 0;
    // The prefix is seven characters with its space. A shorter line merely fails the comparison,
    // and substr(7) is reached only once the prefix has matched. Lines after the first are not
    // looked at.
    if (line.substr(0, 7) != "closes " || !parse_count(line.substr(7), &closes) ||
        !close_in_range(closes)) {
        return std::nullopt;
    }
    return closes;
}

bool close_in_range(int64_t closes) {
    return closes >= EARLIEST_CLOSE && closes <= LATEST_CLOSE;
}

std::string closed_path(const std::string& folder) {
    return folder + "/" + CLOSED_FILE;
}

int write_closed(const std::string& folder, int64_t closes) {
    OPEN_FOLDER ballots(AT_FDCWD, folder.c_str(), false);
    return ballots.error ? ballots.error
                         : write_text_in(ballots.fd, CLOSED_FILE, closed_text(closes));
}

int remove_closed(const std::string& folder) {
    return unlink_synced(closed_path(folder));
}

int read_closed(const std::string& folder, std::optional<int64_t>* closes) {
    std::string text;
    int error = read_text_in(AT_FDCWD, closed_path(folder), &text);
    // A missing file is the normal state of open voting. Other failures return with *closes
    // untouched, so a file that cannot be read or understood is not mistaken for open voting.
    if (error == ENOENT) {
        *closes = std::nullopt;
        return 0;
    }
    if (error) {
        return error;
    }
    std::optional<int64_t> time = parse_closed(text);
    if (!time) {
        return EINVAL;
    }
    *closes = time;
    return 0;
}

bool voting_closed(std::optional<int64_t> closes, int64_t now) {
    // The close second itself is already closed; with no close time, voting is open.
    return closes && now >= *closes;
}

bool visit_counts(std::optional<int64_t> closes, int64_t time, int64_t margin) {
    // The last second of the margin still counts: for a close at 1000000000 and a margin of 300, a
    // visit at 1000000300 counts and one at 1000000301 does not. A negative margin ends the count
    // before the close.
    return !closes || time <= *closes + margin;
}

std::array<uint8_t, 8> data_checksum(const std::string& folder) {
    crypto_generichash_state state;
    if (sodium_init() < 0) {
        // If libsodium cannot start, the result is eight zero bytes, with no other sign of the
        // failure.
        return {};
    }
    // libsodium's shortest general hash is 16 bytes, so that is computed and its first 8 are kept.
    // The length asked for enters into BLAKE2b itself, so changing it would change the kept bytes
    // too, and checksums would no longer agree between programs.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MIN);
    for (const char* name : DATA_SET_FILES) {
        std::vector<uint8_t> bytes;
        // A file that fails to read, for whatever reason, adds nothing to the hash and is not
        // reported. The contents go in one after another, so the order of DATA_SET_FILES is part
        // of the result.
        if (read_data_file((folder + "/" + name).c_str(), &bytes, size_t(256) << 20) == 0) {
            crypto_generichash_update(&state, bytes.data(), bytes.size());
        }
    }
    uint8_t full[crypto_generichash_BYTES_MIN];
    crypto_generichash_final(&state, full, sizeof full);
    std::array<uint8_t, 8> sum;
    std::copy(full, full + sum.size(), sum.begin());
    return sum;
}
