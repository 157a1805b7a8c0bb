// Command-line options of quelp-tally and its help text.
#include "tools/quelp-tally/options.h"

#include <algorithm>

namespace quelp {

namespace {

// One to `most` digits and nothing else: std::stoul alone would take a sign and blanks too.
bool is_number(const std::string& text, size_t most) {
    return !text.empty() && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::array<uint32_t, RANKS> parse_points(const std::string& text) {
    std::array<uint32_t, RANKS> points{};
    size_t at = 0;
    for (int rank = 0; rank < RANKS; ++rank) {
        size_t end = text.find(',', at);
        std::string part = text.substr(at, end == std::string::npos ? end : end - at);
        if (!is_number(part, 6) || (rank < RANKS - 1) != (end != std::string::npos)) {
            throw UsageError("--points needs three whole numbers like 3,2,1, not \"" + text + "\"");
        }
        points[rank] = uint32_t(std::stoul(part));
        at = end + 1;
    }
    return points;
}

// Results never land where a later tally would take them for a ballot. Whether an output is
// a file read, under any name, only the run can tell.
void check_output_name(const std::string& path) {
    if (is_ballot_name(path)) {
        throw UsageError(path + ": will not write results to a file named like a ballot");
    }
}

int parse_every(const std::string& text) {
    int seconds = is_number(text, 5) ? std::stoi(text) : 0;
    if (seconds < 1 || seconds > 3600) {
        throw UsageError("--every needs 1 to 3600 seconds, not \"" + text + "\"");
    }
    return seconds;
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
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "-c" || a == "--compos") {
            o.compos = value();
        } else if (a == "--charmap") {
            o.charmap = value();
        } else if (a == "-e" || a == "--entries") {
            o.entries = value();
        } else if (a == "--keys") {
            o.keys = value();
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
        } else if (a == "--watch") {
            o.watch = true;
        } else if (a == "--standings") {
            o.standings = true;
        } else if (a == "--every") {
            o.every = parse_every(value());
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
    bool asks = o.help || o.version;
    if (!asks && o.ballots.empty()) {
        throw UsageError("no ballot files or folders given");
    }
    if (!asks && o.watch && o.output.empty() && o.html.empty()) {
        throw UsageError("--watch writes files: give -o or --html");
    }
    check_output_name(o.output);
    check_output_name(o.html);
    return o;
}

std::string help_text() {
    return R"(Usage: quelp-tally [OPTION]... BALLOT...
Adds up the ballots of all voting terminals into the party's results.

A BALLOT is a ballot file (its first 288 bytes are read, and the visit record
after them that quelp-kiosk writes) or a folder, searched recursively for *.vte
files (any case). Ballots are only ever read, and only regular files are.

  -c, --compos FILE    competition list (default quelp.cmp)
      --charmap FILE   character map of the names (default quelp.chr beside
                       the competition list)
  -e, --entries FILE   entries table: CSV, comma separated, with the header line
                         competition,entry,title,author
                       competition: its place in the list counting from 1, or
                       its name in any case; entry: 1 to 999 (leading zeros or
                       a # allowed); quote a field holding a comma or a quote
                       ("" inside quotes is one quote)
      --keys FILE      the party's key list: only ballots of its keys count,
                       one per key
      --points A,B,C   points for first, second and third place (default 3,2,1)
      --unique         count a ballot without a visit record that is identical
                       to an earlier one only once
  -f, --format FORMAT  txt (default): the results.txt layout of the archives;
                       csv: COMPETITION;RANK;POINTS;TITLE;AUTHOR (an entry
                       without title shows its number as title), then after an
                       empty line FIGURE;NAME;COUNT; json
  -o, --output FILE    write the results to FILE instead of standard output
      --html FILE      also write a page with a bar chart per competition;
                       its prizegiving mode (key P, or FILE#prizegiving=N for
                       the state after N presses) reveals the places from last
                       to first with Space or the arrow keys
      --title TEXT     the party's name, heading the results
      --watch          keep running: look at the ballots again every few
                       seconds and write the results whenever they change (the
                       page then reloads itself, except in the prizegiving);
                       needs -o or --html; SIGINT, SIGTERM or SIGHUP end it
                       after one last tally
      --every SECONDS  how often --watch looks (1 to 3600, default 5)
      --standings      the watched page shows the standings; without it, it
                       shows the turnout: ballots, keys voted, votes per
                       competition and the terminals, no places or points
  -h, --help           show this text
      --version        show the version of quelp-tally

Equal points share a place, the next one is skipped; a competition without
votes lists its entries without places. Entry 000 is no vote; a number with a
digit above 9 counts nothing; an entry repeated on a ballot counts once at its
best place. Files shorter than 288 bytes and files that are no regular file are
skipped. All of these, identical ballots and votes for an entry that the
entries table lacks are reported on standard error.

A ballot with a visit record is a votekey's: of the ballots of one key only the
newest (by the record's time) counts, the older are reported. A ballot whose
record names another competition list than the one given is reported and not
counted. With --keys, a ballot without a record or of a key not on the list is
reported and not counted.

Besides the places, the results give the ballots counted, the keys that voted
(with --keys: of how many), the ballots per terminal (the record's terminal
name; ballots without a record apart) and the votes per competition.

Outputs are written whole (a new file renamed over the old), never over a file
that the run reads, under any name.

Exit status: 0 when the results were written, 2 on a usage error or input
that cannot be read (the competition list, the character map, the entries
table, the key list, a ballot path that does not exist) or an output that is
one of the files read.
)";
}

} // namespace quelp
