// A run of quelp-tally: the competition list, character map, entries, key list and enrolment read
// and checked against the outputs, the ballots counted, the results formatted and written.
#include "tools/quelp-tally/run.h"

#include <filesystem>

#include "formats/data_file.h"
#include "platform/installation.h"
#include "tools/quelp-tally/entries.h"
#include "tools/quelp-tally/printable.h"
#include "tools/quelp-tally/result_formats.h"
#include "tools/quelp-tally/results.h"
#include "tools/quelp-tally/terminals.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

// A competition list given as a bare file name has an empty parent path, so the map is then looked
// for in the current directory.
std::string charmap_beside(const Options& o) {
    return (fs::path(o.compos).parent_path() / CHARMAP_FILE).string();
}

// The map of the data tool's own sources, from which it makes every quelp.chr.
std::string own_charmap() {
    return (fs::path(data_dir()) / "assets" / "charmap.txt").string();
}

// --charmap, else quelp.chr beside the competition list, else (a data set copied without it)
// the tool's own.
std::string charmap_path(const Options& o) {
    // A map that was named is taken without a look at whether it exists; a wrong name must fail
    // when it is read, not fall back silently to another map.
    if (!o.charmap.empty()) {
        return o.charmap;
    }
    return fs::exists(charmap_beside(o)) ? charmap_beside(o) : own_charmap();
}

// Whatever is neither csv nor json comes out as text.
std::string formatted(const Results& results, const std::string& format) {
    if (format == "csv") {
        return format_csv(results);
    }
    if (format == "json") {
        return format_json(results);
    }
    return format_text(results);
}

// Results that never arrived (a full disk behind the redirection) must not end in success.
void write_stream(std::ostream& out, const std::string& text) {
    if (!(out << text << std::flush)) {
        throw FormatError("standard output: write failed");
    }
}

// A file just read, as `kind`, that is one of the outputs stops the run.
void check_read(const Round& round, const std::string& path, const char* kind) {
    // A path that names no file has no id and cannot be an output, so it passes.
    if (auto id = file_id(path)) {
        check_not_written(round.outputs, *id, kind, path);
    }
}

// The names and checksum of the competition list, read once for both.
std::vector<std::string> read_list(const Options& o, Round& round, ListChecksum& checksum,
                                   const Reporter& report) {
    auto bytes = read_file(o.compos);
    check_read(round, o.compos, "the competition list");
    auto compos = parse_compos(o.compos, bytes);
    // Taken from the same bytes that were parsed, so the names and the checksum cannot come from
    // two states of the file.
    checksum = list_checksum(bytes);
    std::string charmap = charmap_path(o);
    // Only the fallback to the tool's own map is reported: a map chosen with --charmap or found
    // beside the list needs no remark.
    if (o.charmap.empty() && charmap != charmap_beside(o)) {
        report({charmap_beside(o), "none beside the competition list; its names are read with "
                                   "the tool's own character map, " +
                                       charmap});
    }
    Charmap map = read_charmap(charmap);
    check_read(round, charmap, "the character map");
    return compo_names(compos, map);
}

void read_keys(const Options& o, const Round& round, Tally& tally) {
    // The readers of data files signal failure by a nonzero result and leave the message in
    // data_error(); here it becomes the FormatError that run_tally catches.
    if (expect_key_file(tally, o.keys.c_str()) != 0) {
        throw FormatError(data_error());
    }
    check_read(round, o.keys, "the key list");
}

void read_enrolled(const Options& o, const Round& round, Tally& tally) {
    ENROLMENT enrolment;
    if (read_enrolment(o.enrolled.c_str(), &enrolment) != 0) {
        throw FormatError(data_error());
    }
    check_read(round, o.enrolled, "the enrolment");
    enrol_terminals(tally, enrolment);
}

// The key list, enrolment and close must be in the tally before tally_paths() runs, because the
// ballots are counted by what the tally holds at that moment.
Tally count_ballots(const Options& o, const Round& round, int compos, const ListChecksum& checksum,
                    const std::optional<ClosedFile>& closed, const Reporter& report) {
    Tally tally(compos, o.rules);
    tally.report = report;
    tally.list = checksum;
    tally.written = round.outputs;
    if (!o.keys.empty()) {
        read_keys(o, round, tally);
    }
    if (!o.enrolled.empty()) {
        read_enrolled(o, round, tally);
    }
    if (closed) {
        tally.closing = closing_at(closed->closes, o);
    }
    tally_paths(tally, o.ballots);
    tally.report = nullptr; // the round's, which a tally kept for the next outlives
    return tally;
}

} // namespace

Closing closing_at(int64_t closes, const Options& o) {
    // The margin is given in minutes and kept in seconds: 5 becomes 300. It is widened before the
    // multiplication, so the product cannot overflow an int.
    return Closing{closes, int64_t(o.margin) * 60};
}

std::vector<std::string> data_files(const Options& o) {
    // Options that were not given stay in the list as empty strings. The map's path is worked out
    // at each call, so it changes when a quelp.chr appears beside the list.
    return {o.compos, charmap_path(o), o.entries, o.keys, o.enrolled};
}

// The competition list, entries table, close and statuses are read in every round, while the key
// list, enrolment and ballots are read only when a count is made.
Round tally_round(const Options& o, const Reporter& report, std::optional<Tally>* kept) {
    Round round;
    // Taken before the first input is read, because every check_read() compares with this list.
    round.outputs = output_files({o.output, o.html});
    ListChecksum checksum;
    auto names = read_list(o, round, checksum, report);
    EntryTable entries;
    if (!o.entries.empty()) {
        entries = read_entries(o.entries, names);
        check_read(round, o.entries, "the entries table");
    }
    std::optional<ClosedFile> closed = read_close(o.ballots);
    std::optional<Tally> counted;
    // Refers to the caller's tally or to the local one, so a new count lands directly where it is
    // to be kept.
    std::optional<Tally>& ballots = kept ? *kept : counted;
    if (!ballots) {
        ballots = count_ballots(o, round, int(names.size()), checksum, closed, report);
    }
    const Tally& tally = *ballots;
    // One reading of the time serves the whole round, so the statuses and the clock times in the
    // reports are judged by the same now.
    int64_t now = folder_now(o.ballots);
    std::vector<Problem> hall_problems;
    std::vector<StatusFile> statuses = read_statuses(o.ballots, now, hall_problems);
    for (const Problem& p : hall_problems) {
        report(p);
    }
    if (!o.entries.empty()) {
        for (const Problem& p : unlisted_votes(tally, names, entries, o.entries)) {
            report(p);
        }
    }
    Results results = make_results(tally, names, entries);
    results.title = o.title;
    // Only a watch rewrites its page, so the page of a single run gets 0 and does not reload.
    results.refresh_seconds = o.watch ? o.every : 0;
    results.turnout = o.watch && !o.standings;
    results.now = now;
    results.closing = tally.closing; // the close that the count went by
    // The close file gives the path to name in the report, the tally the close that was applied. A
    // kept count may have been made before the file appeared, so both are needed.
    if (closed && tally.closing) {
        for (const auto& [terminal, n] : tally.left_out) {
            report({closed->path, std::to_string(n) + (n == 1 ? " ballot" : " ballots") + " of " +
                                      terminal + " recorded after the close and its margin (" +
                                      clock_text(tally.closing->counts_until(), results.now) +
                                      "), left out"});
        }
    }
    add_hall(results, tally, statuses);
    for (const StatusFile& f : statuses) {
        for (const std::string& w : terminal_warnings(f.status, tally, statuses)) {
            report({f.path, "WARNING " + w});
        }
    }
    round.ballots = results.ballots;
    // Formatted even when it goes to a file, and always in the chosen format; the HTML page is
    // made separately from the same results.
    round.text = formatted(results, o.format);
    if (!o.output.empty()) {
        round.files.push_back({o.output, round.text});
    }
    if (!o.html.empty()) {
        round.files.push_back({o.html, format_html(results)});
    }
    return round;
}

void ReportLines::add(const std::string& line) {
    pending_ += line;
    pending_ += '\n';
    // The shift binds tighter than the comparison: the lines go out once 65536 bytes have
    // gathered.
    if (pending_.size() >= 1 << 16) {
        flush();
    }
}

void ReportLines::flush() {
    err_ << pending_ << std::flush;
    pending_.clear();
}

std::string problem_line(const Problem& p) {
    // Path and message are escaped together, so a line break in a file name shows as \x0a and the
    // report stays on one line.
    return escaped(p.path + ": " + p.what);
}

std::string error_line(const FormatError& e) {
    return "quelp-tally: " + escaped(e.what());
}

// The order of the tests decides when several options are given: help, version, closing or
// reopening, watch, then a single run. The single run returns 0, or 2 after a FormatError.
int run_tally(const Options& o, std::ostream& out, std::ostream& err, const WatchWait& wait,
              const WatchClock& clock) {
    if (o.help) {
        out << help_text();
        return 0;
    }
    if (o.version) {
        out << version_line("quelp-tally") << "\n";
        return 0;
    }
    if (o.close || o.reopen) {
        return close_voting(o, folder_now(o.ballots), out, err);
    }
    if (o.watch) {
        return watch_tally(o, err, wait, clock);
    }
    // Declared outside the try so that the handler can still add the error after the reports; the
    // destructor writes out what is left on return.
    ReportLines lines(err);
    try {
        Round round = tally_round(o, [&](const Problem& p) { lines.add(problem_line(p)); });
        // The reports go out before the results, so they come first where both streams share a
        // terminal.
        lines.flush();
        if (o.output.empty()) {
            // Standard output comes before the files: if it fails, the exception skips
            // write_outputs() and the previous files stay.
            write_stream(out, round.text);
        }
        write_outputs(round.files);
    } catch (const FormatError& e) {
        lines.add(error_line(e));
        return 2;
    }
    return 0;
}

} // namespace quelp
