// Command-line options of quelp-tally and the run they describe.
#include "tools/quelp-tally/options.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace quelp {

namespace {

std::array<uint32_t, RANKS> parse_points(const std::string& text) {
    std::array<uint32_t, RANKS> points{};
    size_t at = 0;
    for (int rank = 0; rank < RANKS; ++rank) {
        size_t end = text.find(',', at);
        std::string part = text.substr(at, end == std::string::npos ? end : end - at);
        bool digits =
            !part.empty() && part.size() <= 6 &&
            std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || (rank < RANKS - 1) != (end != std::string::npos)) {
            throw UsageError("--points needs three whole numbers like 3,2,1, not \"" + text + "\"");
        }
        points[rank] = uint32_t(std::stoul(part));
        at = end + 1;
    }
    return points;
}

// Results never land on a ballot: the ballots are the only copy of the votes.
void check_output_path(const Options& o, const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::error_code err;
    bool clash = is_ballot_name(path);
    for (const auto& input : o.ballots) {
        clash |= fs::equivalent(path, input, err);
    }
    clash |= fs::equivalent(path, o.compos, err);
    if (clash) {
        throw UsageError(path + ": will not write results over a ballot or the competition list");
    }
}

std::string charmap_path(const Options& o) {
    if (!o.charmap.empty()) {
        return o.charmap;
    }
    return (fs::path(o.compos).parent_path() / CHARMAP_FILE).string();
}

std::string formatted(const Results& results, const std::string& format) {
    if (format == "csv") {
        return format_csv(results);
    }
    if (format == "json") {
        return format_json(results);
    }
    return format_text(results);
}

void write_text(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Results that never arrived (a full disk behind the redirection) must not end in success.
void write_stream(std::ostream& out, const std::string& text) {
    if (!(out << text << std::flush)) {
        throw FormatError("standard output: write failed");
    }
}

} // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options o;
    size_t i = 0;
    for (; i < args.size() && args[i] != "--"; ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                throw UsageError(a + " needs a value");
            }
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "-c" || a == "--compos") {
            o.compos = value();
        } else if (a == "--charmap") {
            o.charmap = value();
        } else if (a == "-e" || a == "--entries") {
            o.entries = value();
        } else if (a == "--points") {
            o.rules.points = parse_points(value());
        } else if (a == "--unique") {
            o.rules.unique = true;
        } else if (a == "-f" || a == "--format") {
            o.format = value();
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "--html") {
            o.html = value();
        } else if (a == "--title") {
            o.title = value();
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            o.ballots.push_back(a);
        }
    }
    if (i < args.size()) {
        o.ballots.insert(o.ballots.end(), args.begin() + long(i) + 1, args.end());
    }
    if (o.format != "txt" && o.format != "csv" && o.format != "json") {
        throw UsageError("--format is txt, csv or json, not \"" + o.format + "\"");
    }
    if (!o.help && o.ballots.empty()) {
        throw UsageError("no ballot files or folders given");
    }
    check_output_path(o, o.output);
    check_output_path(o, o.html);
    return o;
}

std::string help_text() {
    return R"(Usage: quelp-tally [OPTION]... BALLOT...
Adds up the ballots of all voting terminals into the party's results.

A BALLOT is a ballot file (its first 288 bytes are read) or a folder, searched
recursively for *.vte files (any case). Ballots are only ever read.

  -c, --compos FILE    competition list (default quelp.cmp)
      --charmap FILE   character map of the names (default quelp.chr beside
                       the competition list)
  -e, --entries FILE   entries table: CSV, comma separated, with the header line
                         competition,entry,title,author
                       competition: its place in the list counting from 1, or
                       its name in any case; entry: 1 to 999 (leading zeros or
                       a # allowed); quote a field holding a comma or a quote
                       ("" inside quotes is one quote)
      --points A,B,C   points for first, second and third place (default 3,2,1)
      --unique         count a ballot identical to an earlier one only once
  -f, --format FORMAT  txt (default): the results.txt layout of the archives;
                       csv: COMPETITION;RANK;POINTS;TITLE;AUTHOR (an entry
                       without title shows its number as title); json
  -o, --output FILE    write the results to FILE instead of standard output
      --html FILE      also write a page with a bar chart per competition;
                       its prizegiving mode (key P, or FILE#prizegiving=N for
                       the state after N presses) reveals the places from last
                       to first with Space or the arrow keys
      --title TEXT     the party's name, heading the results
  -h, --help           show this text

Equal points share a place, the next place is skipped. Entry 000 is no vote;
a number with a digit above 9 counts nothing; an entry repeated on a ballot
counts once at its best place. Files shorter than 288 bytes are skipped.
All of these, and identical ballots, are reported on standard error.

Exit status: 0 when the results were written, 2 on a usage error or input
that cannot be read (the competition list, the character map, the entries
table, a ballot path that does not exist).
)";
}

int run_tally(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.help) {
        out << help_text();
        return 0;
    }
    try {
        auto compos = read_compos(o.compos);
        auto names = compo_names(compos, read_charmap(charmap_path(o)));
        EntryTable entries = o.entries.empty() ? EntryTable{} : read_entries(o.entries, names);
        Tally tally = tally_paths(o.ballots, int(compos.size()), o.rules);
        for (const auto& p : tally.problems) {
            err << p.path << ": " << p.what << "\n";
        }
        Results results = make_results(tally, names, entries);
        results.title = o.title;
        std::string text = formatted(results, o.format);
        if (o.output.empty()) {
            write_stream(out, text);
        } else {
            write_text(o.output, text);
        }
        if (!o.html.empty()) {
            write_text(o.html, format_html(results));
        }
    } catch (const FormatError& e) {
        err << "quelp-tally: " << e.what() << "\n";
        return 2;
    }
    return 0;
}

} // namespace quelp
