// check's look at the files the terminal opens beside the scene: the music it plays and the
// ballot it writes.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/data_file.h"
#include "tools/quelp-assets/check.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

// What a ballot's bytes hold: the first byte that is no digit, how many, and the competitions
// with votes (digits other than 0; a byte that is no digit counts nothing, as in the tally).
void check_ballot_bytes(const std::string& path, const std::vector<uint8_t>& b, Findings& f) {
    size_t foreign = 0, first = 0;
    std::vector<int> voted;
    for (size_t i = 0; i < b.size(); ++i) {
        // The counter moves only for a byte above 9, so first is set at the first such byte and
        // keeps that place while later ones add to the count.
        if (b[i] > 9 && foreign++ == 0) {
            first = i;
        }
        int compo = int(i) / (RANKS * DIGITS) + 1;
        // Bytes are walked in ascending order, so comparing with the last entry is enough to list
        // a competition once, however many of its digits are set.
        if (b[i] && b[i] <= 9 && (voted.empty() || voted.back() != compo)) {
            voted.push_back(compo);
        }
    }
    if (foreign) {
        // Here compo counts from 0, unlike in the loop above. With three ranks of three digits,
        // byte 13 is competition 13 / 9 = 1, shown as 2, rank 13 / 3 % 3 = 1, the 2nd place, and
        // digit 13 % 3 + 1 = 2.
        int compo = int(first) / (RANKS * DIGITS), rank = int(first) / DIGITS % RANKS;
        std::string more = foreign > 1 ? " (and " + std::to_string(foreign - 1) + " more)" : "";
        f.problem(path + ": byte " + std::to_string(first) + " (competition " +
                  std::to_string(compo + 1) + ", " + RANK_NAMES[rank] + " place, digit " +
                  std::to_string(first % DIGITS + 1) + ") holds " + std::to_string(b[first]) +
                  more + ", where a digit 0 to 9 belongs, and the terminal shows nothing; " +
                  "quelp-assets ballot " + path + " --force makes a fresh ballot");
    }
    std::string list;
    for (int compo : voted) {
        list += (list.empty() ? "" : ", ") + std::to_string(compo);
    }
    // Votes are only a warning, so by themselves they leave check_folder's result at 0.
    if (!voted.empty()) {
        f.warning(path + ": holds votes (" +
                  (voted.size() == 1 ? "competition " : "competitions ") + list +
                  "), which the party's count would take; quelp-assets ballot " + path +
                  " --force empties it");
    }
}

} // namespace

void check_music(const DataSet& d, Findings& f) {
    if (d.unmade(MUSIC_FILE)) {
        return;
    }
    std::string path = d.path(MUSIC_FILE);
    std::string silent = ", and the terminal would run silent; put the party's module there " +
                         std::string("(any format libopenmpt plays), or quelp-assets build ") +
                         d.dir + " makes the demo tune";
    std::vector<uint8_t> bytes;
    if (read_data_file(path.c_str(), &bytes, size_t(1) << 30) != 0) {
        // errno must be looked at before another call can change it, which is why the text in
        // silent is put together before the read.
        f.problem((errno == ENOENT ? path + ": missing" : std::string(data_error())) + silent);
        return;
    }
    try {
        std::ostringstream log;
        // The log stream takes libopenmpt's messages, which would otherwise go to std::clog among
        // the findings.
        openmpt::module m(bytes, log);
        // Written as a negated comparison so that a duration that is not a number is reported too,
        // as well as zero.
        if (!(m.get_duration_seconds() > 0)) {
            f.problem(path + ": the module plays nothing" + silent);
        }
    } catch (const std::exception& e) {
        f.problem(path + ": libopenmpt cannot play it (" + e.what() + ")" + silent);
    }
}

// As the terminal opens it: for writing, created fresh when missing.
void check_ballot(const DataSet& d, Findings& f) {
    std::string path = d.path(BALLOT_FILE);
    // exists follows the link and is_symlink does not, so together they find a dangling link. This
    // comes before the open, where ENOENT would make it look like a ballot that is merely missing.
    if (fs::is_symlink(path) && !fs::exists(path)) {
        f.problem(path + ": a link that leads nowhere, and the terminal cannot make the ballot " +
                  "there; remove it, or make it lead to a ballot");
        return;
    }
    int fd = open_data_file(path.c_str(), O_RDWR);
    // A missing ballot is a finding only when the folder cannot be written, since the terminal
    // otherwise creates it. The flags above hold no O_CREAT, so the check does not ask for a new
    // file.
    if (fd < 0 && errno == ENOENT) {
        if (access(d.dir.c_str(), W_OK) != 0) {
            f.problem(path + ": missing, and the terminal cannot make it: " + d.dir +
                      " is not writable; make it writable or put a ballot there");
        }
        return;
    }
    if (fd < 0) {
        f.problem(std::string(data_error()) + "; the terminal opens the ballot to write it");
        return;
    }
    std::vector<uint8_t> b(BALLOT_BYTES);
    ssize_t got = read(fd, b.data(), b.size());
    close(fd);
    // A failed read returns -1, which becomes a length of 0 and is then reported as a short
    // ballot.
    b.resize(size_t(std::max<ssize_t>(got, 0)));
    if (b.size() < BALLOT_BYTES) {
        f.problem(path + ": " + std::to_string(b.size()) + " bytes, a ballot has 288; " +
                  "quelp-assets ballot " + path + " --force makes a fresh one");
    }
    // A short ballot is still examined, so one file can give findings for its length, its foreign
    // bytes and its votes.
    check_ballot_bytes(path, b, f);
}

} // namespace quelp
