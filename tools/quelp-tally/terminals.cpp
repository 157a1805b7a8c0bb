// The hall for the tally: the terminals' status files and voting's close read from the ballot
// folders given, never through a link planted there, and each terminal's row made of its
// status and the ballots counted of it.
#include "tools/quelp-tally/terminals.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "tools/quelp-tally/printable.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

// Keeps only the paths that are folders, in the order given. A single ballot file among the paths,
// or a path that cannot be examined, drops out without an exception, as the error code overload of
// is_directory then returns false.
std::vector<std::string> folders_of(const std::vector<std::string>& paths) {
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            folders.push_back(path);
        }
    }
    return folders;
}

// A ballot folder's terminals/, open from the folder's descriptor and never through a link
// (the walk of the ballots reports one); none when the folder has no such folder of its own.
class StatusFolder {
  public:
    // The folder itself may be reached through a link, as it is what the caller named; O_NOFOLLOW
    // holds only for terminals/ within it. Its descriptor can be closed at once, because the one
    // openat gave does not depend on it. When either open fails, fd_ stays -1 and names() returns
    // an empty list, so callers need no test of their own.
    explicit StatusFolder(const std::string& folder) {
        const int ballots = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (ballots >= 0) {
            fd_ = ::openat(ballots, TERMINALS_FOLDER,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(ballots);
        }
    }
    ~StatusFolder() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The object owns fd_ and closes it in its destructor; a copy would close the same number a
    // second time, by then perhaps another file's.
    StatusFolder(const StatusFolder&) = delete;
    StatusFolder& operator=(const StatusFolder&) = delete;
    int fd() const { return fd_; }

    // The names of its status files, sorted; hidden ones are a kiosk's writes under way.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
        // duplicate: fd() must stay open for the reads that follow the listing.
        const int listing = fd_ >= 0 ? ::dup(fd_) : -1;
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            // A failed fdopendir has not taken the duplicate over, so it is still ours to close.
            if (listing >= 0) {
                ::close(listing);
            }
            return names;
        }
        const size_t suffix = std::strlen(STATUS_SUFFIX);
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > suffix && name[0] != '.' && name.ends_with(STATUS_SUFFIX)) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
        // readdir promises no order; sorted names make problems come out in the same order on
        // every run, and settle which of two equally old files is met first.
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    int fd_ = -1;
};

// The status file's name of the screen, in words.
std::string shows_text(TERMINAL_SHOWS shows) {
    std::string text = shows_name(shows);
    std::replace(text.begin(), text.end(), '-', ' ');
    return text;
}

// The value more terminals share than any other, when there is one.
std::optional<std::string> most_common(const std::vector<StatusFile>& files,
                                       std::string (*value)(const TERMINAL_STATUS&)) {
    std::map<std::string, int> count;
    for (const StatusFile& f : files) {
        ++count[value(f.status)];
    }
    std::optional<std::string> best;
    int most = 0;
    bool shared = false;
    // One pass finds the highest count and whether it is tied. Versions 1.2, 1.2 and 1.3 give 1.2;
    // 1.2 and 1.3 once each leave shared set and give none. A later, higher count clears an
    // earlier tie: counts of 2, 2 and 3 give the third value.
    for (const auto& [v, n] : count) {
        if (n > most) {
            best = v;
            most = n;
            shared = false;
        } else if (n == most) {
            shared = true;
        }
    }
    return shared ? std::nullopt : best;
}

std::string version_of(const TERMINAL_STATUS& s) {
    return s.version;
}

std::string data_of(const TERMINAL_STATUS& s) {
    // Built from the whole range, so zero bytes are kept and two values compare equal only when
    // every byte does. The result serves for comparing and is not shown.
    return std::string(s.data.begin(), s.data.end());
}

} // namespace

// The sentences hold the version unescaped, so whoever shows them must escape them first, as
// add_hall does. `files` is expected to hold this terminal's own status too, which is why the
// comparisons with the others need more than one file.
std::vector<std::string> terminal_warnings(const TERMINAL_STATUS& s, const Tally& tally,
                                           const std::vector<StatusFile>& files) {
    std::vector<std::string> out;
    if (tally.list && s.list != *tally.list) {
        out.push_back("runs another competition list: its ballots will not count");
    }
    auto version = most_common(files, version_of);
    // An empty optional differs from every string, so in a tie all terminals are warned: with two
    // terminals on 1.2 and 1.3 each is told it does not run "the others' one". With 1.2, 1.2 and
    // 1.3 only the third is, and its warning names 1.2.
    if (files.size() > 1 && version != s.version) {
        out.push_back("runs version " + s.version + ", " +
                      (version ? "the others " + *version : "not the others' one"));
    }
    auto data = most_common(files, data_of);
    if (files.size() > 1 && data != data_of(s)) {
        out.push_back("its data set (scene, materials, fonts or music) is not the others'");
    }
    // The skew is signed, positive when the terminal's clock is behind the folder's. A skew of
    // exactly CLOCK_SKEW_SECONDS either way still passes.
    if (s.clock > CLOCK_SKEW_SECONDS || s.clock < -CLOCK_SKEW_SECONDS) {
        out.push_back("its clock is " + std::to_string(std::llabs(s.clock)) + " s " +
                      (s.clock > 0 ? "behind" : "ahead of") +
                      " the ballot folder's: set up time sync (the kiosk goes by the folder's)");
    }
    if (s.name_clash) {
        out.push_back("another live terminal runs under this name: neither takes votes until each "
                      "has a name of its own (--name)");
    }
    if (s.shows == TERMINAL_SHOWS::STOPPED && s.waiting > 0) {
        out.push_back("stopped with " + std::to_string(s.waiting) +
                      (s.waiting == 1 ? " ballot" : " ballots") +
                      " waiting in its spool: start it again to deliver them");
    }
    return out;
}

namespace {

TerminalSeen seen_of(const StatusFile& f, int64_t now) {
    const TERMINAL_STATUS& s = f.status;
    TerminalSeen seen;
    seen.state = terminal_state(s, f.modified, now);
    // Seconds since the status was last written, by the folder's clock, and 0 in any other state:
    // written at 940 and judged LATE at 1000, it gives 60.
    seen.late_seconds = seen.state == TERMINAL_STATE::LATE ? now - f.modified : 0;
    seen.waiting = s.waiting;
    seen.last_visit = s.last_visit;
    seen.shows = shows_text(s.shows);
    seen.version = escaped(s.version);
    return seen;
}

// The row of the terminal named `raw` in a status or a record; rows are named escaped.
TerminalCount& row_of(std::vector<TerminalCount>& rows, const std::string& raw) {
    // Names are compared in their escaped form because the rows already hold that form; comparing
    // the raw name would give a terminal with escaped characters a second row.
    const std::string name = escaped(raw);
    for (TerminalCount& t : rows) {
        if (t.recorded && t.name == name) {
            return t;
        }
    }
    // Adding a row may move the vector, so a reference from an earlier call must not be used after
    // the next one. add_hall finishes with each row before it asks for another.
    rows.emplace_back();
    rows.back().name = name;
    return rows.back();
}

} // namespace

int64_t folder_now(const std::vector<std::string>& paths) {
    for (const std::string& folder : folders_of(paths)) {
        int64_t now = 0;
        // A folder whose clock cannot be had is passed over for the next one; this machine's clock
        // is the last resort, also when no path is a folder.
        if (folder_clock(folder, &now) == 0) {
            return now;
        }
    }
    return int64_t(std::time(nullptr));
}

std::vector<StatusFile> read_statuses(const std::vector<std::string>& paths, int64_t now,
                                      std::vector<Problem>& problems) {
    // Keyed by the terminal name inside the status, not by file name or folder, so a terminal that
    // wrote to two ballot folders still comes out once.
    std::map<std::string, StatusFile> newest;
    for (const std::string& folder : folders_of(paths)) {
        const StatusFolder terminals(folder);
        const std::string prefix = (fs::path(folder) / TERMINALS_FOLDER).string() + "/";
        for (const std::string& name : terminals.names()) {
            const std::string path = prefix + name;
            StatusFile file{path, {}, 0};
            std::string why;
            int failed = read_status_in(terminals.fd(), name, &file.status, &why);
            if (failed == ELOOP) {
                continue; // the walk of the ballots reports every link it meets
            }
            struct stat st {};
            // The time is taken through the same descriptor as the content and without following a
            // link. It is asked for only after a good read, so that an earlier error is not
            // replaced by this one.
            if (!failed && ::fstatat(terminals.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                failed = errno;
            }
            file.modified = st.st_mtime;
            if (failed) {
                problems.push_back({path, (failed == EINVAL ? "no terminal's status (" + why + ")"
                                                            : std::string(std::strerror(failed))) +
                                              ", passed over"});
                continue;
            }
            // Checked before the file can compete for its name: a date ahead of the clock would
            // beat the terminal's other files as the newest.
            if (dated_ahead(file.modified, now)) {
                problems.push_back({path, "dated " + std::to_string(file.modified - now) +
                                              " s ahead of the ballot folder's clock, which no "
                                              "kiosk does: not trusted, passed over"});
                continue;
            }
            // emplace leaves an existing entry alone, so a later file replaces it only when
            // strictly newer. With equal times the first one met stays, by order of folders and
            // then of names.
            auto [at, fresh] = newest.emplace(file.status.terminal, file);
            if (!fresh && file.modified > at->second.modified) {
                at->second = file;
            }
        }
    }
    std::vector<StatusFile> files;
    for (auto& [name, file] : newest) {
        files.push_back(file);
    }
    return files;
}

std::optional<ClosedFile> read_close(const std::vector<std::string>& paths) {
    std::optional<ClosedFile> earliest;
    for (const std::string& folder : folders_of(paths)) {
        std::optional<int64_t> closes;
        // A folder without a close is no failure: it leaves `closes` empty and takes no part in
        // the choice.
        int failed = read_closed(folder, &closes);
        if (failed) {
            throw FormatError(closed_path(folder) + ": " +
                              (failed == EINVAL
                                   ? "says no close time (\"closes SECONDS\", of the years "
                                     "2000 to 9999)"
                                   : file_error_text(failed)));
        }
        // With closes at 1000 and 900 the result is 900 and the path of the file that says so; of
        // two equal ones the first folder's is kept.
        if (closes && (!earliest || *closes < earliest->closes)) {
            earliest = ClosedFile{closed_path(folder), *closes};
        }
    }
    return earliest;
}

// Needs results.terminals and results.now filled in beforehand, and is to be called once: the
// left-out ballots are added to results.left_out, so a second call would count them twice.
void add_hall(Results& results, const Tally& tally, const std::vector<StatusFile>& statuses) {
    // Ballots without a visit record belong to no terminal. Their row is set aside here, so that
    // no name can match it and the sorting does not move it from the end.
    std::vector<TerminalCount> rows, unrecorded;
    for (const TerminalCount& t : results.terminals) {
        (t.recorded ? rows : unrecorded).push_back(t);
    }
    // row_of adds a row where none exists, so a terminal whose ballots were all left out still
    // appears, as does one below that has a status but no ballot.
    for (const auto& [name, n] : tally.left_out) {
        row_of(rows, name).left_out = n;
        results.left_out += n;
    }
    for (const StatusFile& f : statuses) {
        TerminalCount& row = row_of(rows, f.status.terminal);
        row.seen = seen_of(f, results.now);
        row.warnings.clear();
        for (const std::string& w : terminal_warnings(f.status, tally, statuses)) {
            row.warnings.push_back(escaped(w));
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const TerminalCount& a, const TerminalCount& b) { return a.name < b.name; });
    rows.insert(rows.end(), unrecorded.begin(), unrecorded.end());
    results.terminals = rows;
    // Tells the output formats to print the terminals' table; without it the text falls back to
    // plain ballots per terminal.
    results.statuses = !statuses.empty();
}

} // namespace quelp
