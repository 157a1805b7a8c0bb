// terminal-list, enrol and leave-out: what the terminals get and what the organisers keep of
// them. A terminal gets a list without keys; each kiosk signs its ballots with a key it made
// itself and names the public half in its status, from which the organisers enrol it, and
// leave it out from a time on when it is stolen.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "formats/signed_ballot.h"
#include "formats/status.h"
#include "formats/terminal_list.h"
#include "tools/common/files.h"
#include "tools/common/when.h"
#include "tools/quelp-assets/commands.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

// A terminal's list is written for its owner alone too: it holds no key, but each guess at
// one is checked against it.
void write_owner_only(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        throw FormatError(path + ": " + std::strerror(errno));
    }
    close(fd);
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The clear list is the only copy of the keys: no terminal's list ever replaces it. A
// terminal's list is made anew in place (its lines would read as keys of a clear one).
void check_not_clear_list(const std::string& out, const std::string& keys) {
    std::error_code error;
    KEY_LIST clear;
    TERMINAL_LIST before;
    if (fs::equivalent(out, keys, error) ||
        (fs::exists(out, error) && read_terminal_list(out.c_str(), &before) != 0 &&
         read_key_list(out.c_str(), &clear) == 0 && !clear.keys.empty())) {
        throw FormatError(out + ": a key list in clear; the terminal's list never replaces one");
    }
}

std::string short_key(const PUBLIC_KEY& key) {
    const std::string h = hex(key.data(), key.size());
    return h.substr(0, 8) + "..." + h.substr(h.size() - 8);
}

// The enrolment at path, or a new one when there is none.
ENROLMENT enrolment_at(const std::string& path) {
    ENROLMENT enrolment;
    std::error_code error;
    if (fs::exists(path, error) && read_enrolment(path.c_str(), &enrolment) != 0) {
        throw FormatError(data_error());
    }
    return enrolment;
}

void write_enrolment(const std::string& path, const ENROLMENT& enrolment) {
    const std::string text = enrolment_text(enrolment);
    if (int error =
            write_durable(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
        throw FormatError(path + ": " + std::strerror(error));
    }
}

// The statuses in BALLOTS/terminals/, regular files only, in name order.
std::vector<std::string> status_files(const std::string& ballots) {
    const fs::path folder = fs::path(ballots) / TERMINALS_FOLDER;
    std::error_code error;
    std::vector<std::string> paths;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > std::strlen(STATUS_SUFFIX) && name[0] != '.' &&
            name.substr(name.size() - std::strlen(STATUS_SUFFIX)) == STATUS_SUFFIX &&
            it->symlink_status().type() == fs::file_type::regular) {
            paths.push_back(it->path().string());
        }
    }
    if (error == std::errc::no_such_file_or_directory && fs::is_directory(ballots)) {
        return {}; // no kiosk ran there yet
    }
    if (error) {
        throw FormatError(folder.string() + ": " + error.message());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool has_key(const ENROLMENT& enrolment, const std::string& terminal, const PUBLIC_KEY& key) {
    for (const PUBLIC_KEY& k : enrolled_keys(enrolment, terminal)) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// One terminal's status taken into the enrolment; what was done, said.
void enrol_status(const std::string& path, const std::string& again, ENROLMENT* enrolment) {
    TERMINAL_STATUS status;
    std::string why;
    if (read_status(path, &status, &why) != 0) {
        std::printf("%s: not read (%s)\n", path.c_str(), why.empty() ? "no status" : why.c_str());
        return;
    }
    const std::string& name = status.terminal;
    if (!terminal_name_ok(name)) {
        std::printf("%s: names a terminal no kiosk can be (1 to 31 bytes without control "
                    "characters): not enrolled\n",
                    path.c_str());
    } else if (!status.signs) {
        std::printf("%s: names no signing key: a kiosk older than this tool\n", name.c_str());
    } else if (has_key(*enrolment, name, *status.signs)) {
        std::printf("%s: enrolled already, key %s\n", name.c_str(),
                    short_key(*status.signs).c_str());
    } else if (!enrolled_keys(*enrolment, name).empty() && name != again) {
        std::printf("%s: shows the new key %s beside the one enrolled; not enrolled (a terminal "
                    "set up anew: --again %s enrols it)\n",
                    name.c_str(), short_key(*status.signs).c_str(), name.c_str());
    } else {
        enrolment->keys.emplace_back(name, *status.signs);
        std::printf("%s: enrolled, key %s\n", name.c_str(), short_key(*status.signs).c_str());
    }
}

std::string local_text(int64_t time) {
    time_t at = time_t(time);
    struct tm t;
    localtime_r(&at, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &t);
    return text;
}

} // namespace

int command_terminal_list(const COMMAND_LINE& o) {
    const std::string& keys = arg(o, 0, "the party's key list");
    const std::string& out = arg(o, 1, "the terminal's list to write");
    KEY_LIST list;
    if (read_key_list(keys.c_str(), &list) != 0) {
        throw FormatError(data_error());
    }
    if (list.keys.empty()) {
        throw FormatError(keys + ": no keys in it");
    }
    check_not_clear_list(out, keys);
    const auto start = std::chrono::steady_clock::now();
    const TERMINAL_LIST terminal = make_terminal_list(list);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    write_owner_only(out, terminal_list_text(terminal));
    std::printf("%zu keys in %s, each only as a slow salted hash (%.0f s): give it to every "
                "terminal; keep %s on this machine\n",
                list.keys.size(), out.c_str(), seconds, keys.c_str());
    return 0;
}

int command_enrol(const COMMAND_LINE& o) {
    const std::string& ballots = arg(o, 0, "the ballot folder");
    const std::string& out = arg(o, 1, "the enrolment to write");
    ENROLMENT enrolment = enrolment_at(out);
    const std::string again = o.value("again", "");
    const std::vector<std::string> statuses = status_files(ballots);
    if (statuses.empty()) {
        throw FormatError(ballots + ": no terminal's status in " + TERMINALS_FOLDER +
                          "/: start the kiosks first");
    }
    for (const std::string& path : statuses) {
        enrol_status(path, again, &enrolment);
    }
    write_enrolment(out, enrolment);
    std::printf("%zu keys of terminals enrolled in %s: give it to quelp-tally (--enrolled)\n",
                enrolment.keys.size(), out.c_str());
    return 0;
}

int command_leave_out(const COMMAND_LINE& o) {
    const std::string& out = arg(o, 0, "the enrolment");
    const std::string& terminal = arg(o, 1, "the terminal's name");
    const std::string when = o.operands.size() > 2 ? o.operands[2] : "now";
    const int64_t from =
        local_time(when, int64_t(std::time(nullptr)), CLOCK_TIME::LAST, "leave-out");
    ENROLMENT enrolment = enrolment_at(out);
    if (enrolled_keys(enrolment, terminal).empty()) {
        throw FormatError(out + ": no terminal " + terminal + " enrolled");
    }
    enrolment.left_out[terminal] = from;
    write_enrolment(out, enrolment);
    std::printf("%s: its ballots recorded or delivered from %s on do not count\n", terminal.c_str(),
                local_text(from).c_str());
    return 0;
}

} // namespace quelp
