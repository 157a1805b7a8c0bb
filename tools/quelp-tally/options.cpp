// Command-line options of quelp-tally and its help text.
#include "tools/quelp-tally/options.h"

#include <algorithm>

#include "platform/command_line.h"

namespace quelp {

namespace {

// Both the help text and the refusals show this line, so the two cannot differ; the --close and
// --reopen forms are spelled out in the help alone.
const char* const SYNOPSIS = "[OPTION]... BALLOT...";

// One to `most` digits and nothing else: std::stoul alone would take a sign and blanks too.
bool is_number(const std::string& text, size_t most) {
    // The test for empty text is needed because all_of is true when there are no characters at
    // all. The length cap keeps the std::stoi or std::stoul that follows in range, so the callers
    // handle no overflow: six digits give at most 999999.
    return !text.empty() && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the numbers from left to right, first place first, with at marking where the next one
// starts, and throws UsageError for any other shape. "3,2,1" gives the parts "3", "2" and "1";
// "3,,1" fails at its empty second part.
std::array<uint32_t, RANKS> parse_points(const std::string& text) {
    std::array<uint32_t, RANKS> points{};
    size_t at = 0;
    for (int rank = 0; rank < RANKS; ++rank) {
        size_t end = text.find(',', at);
        std::string part = text.substr(at, end == std::string::npos ? end : end - at);
        // A comma must follow each number but the last. The two sides differ when a comma is
        // missing too early or stands after the last number, so "3,2" is refused at its second
        // number and "3,2,1,0" at its third.
        if (!is_number(part, 6) || (rank < RANKS - 1) != (end != std::string::npos)) {
            throw UsageError("--points needs three whole numbers like 3,2,1, not \"" + text + "\"");
        }
        points[rank] = uint32_t(std::stoul(part));
        // After the last number end is npos and this wraps to 0, which nothing reads because the
        // loop is over. On the earlier turns end is a real comma, so at is never more than the
        // text's length and substr cannot throw.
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

// The shape of a close time, so that --close takes a WHEN only when one follows it.
bool is_when(const std::string& text) {
    // True when the n characters from at on are all there and all digits. The length is tested
    // first because substr throws when its start lies past the end.
    auto digits = [&](size_t at, size_t n) {
        return text.size() >= at + n && is_number(text.substr(at, n), n);
    };
    // Only length, digits and separators are tested, so "25:99" has the shape and is taken as the
    // WHEN; it is close_time that refuses a text naming no time.
    bool clock = text.size() == 5 && digits(0, 2) && text[2] == ':' && digits(3, 2);
    bool date = text.size() == 16 && digits(0, 4) && text[4] == '-' && digits(5, 2) &&
                text[7] == '-' && digits(8, 2) && text[10] == ' ' && digits(11, 2) &&
                text[13] == ':' && digits(14, 2);
    return text == "now" || clock || date;
}

// Text that is no number becomes -1 and so shares the refusal of the range. Four digits are enough
// for 1440 and may include leading zeros: "0090" gives 90, while "00090" is refused.
int parse_margin(const std::string& text) {
    int minutes = is_number(text, 4) ? std::stoi(text) : -1;
    if (minutes < 0 || minutes > 1440) {
        throw UsageError("--margin needs 0 to 1440 minutes, not \"" + text + "\"");
    }
    return minutes;
}

// --close and --reopen act on one ballot folder and write no results.
void check_closing(const Options& o) {
    if (!o.close && !o.reopen) {
        return;
    }
    // With both options given this says --close, but the next test throws before the name is used.
    const char* which = o.close ? "--close" : "--reopen";
    if (o.close && o.reopen) {
        throw UsageError("--close and --reopen together");
    }
    // parse_options has already refused an empty list, so this catches a second path. It also
    // catches a WHEN of the wrong shape: in --close 8pm BALLOTS the 8pm is left as an operand,
    // which makes two.
    if (o.ballots.size() != 1) {
        throw UsageError(std::string(which) + " needs the one ballot folder");
    }
    // --standings and --every need no mention here: with --watch ruled out, check_watch_only
    // refuses them later.
    if (o.watch || !o.output.empty() || !o.html.empty()) {
        throw UsageError(std::string(which) + " writes no results: leave out --watch, -o, --html");
    }
}

void check_force(const Options& o) {
    // A bare --close also sets o.close, to "now", so --force passes beside it too.
    if (o.force && !o.close) {
        throw UsageError("--force goes with --close WHEN");
    }
}

int parse_every(const std::string& text) {
    // 0 stands for text that is no number because it lies below the range anyway: "0", "5s" and
    // "-5" all end in the same refusal.
    int seconds = is_number(text, 5) ? std::stoi(text) : 0;
    if (seconds < 1 || seconds > 3600) {
        throw UsageError("--every needs 1 to 3600 seconds, not \"" + text + "\"");
    }
    return seconds;
}

// What only the watch uses would change nothing: said, not taken silently.
void check_watch_only(const COMMAND_LINE& line, const Options& o) {
    std::string for_watch; // the last option given that only --watch uses
    for (const auto& [name, value] : line.options) {
        // Any other option keeps the name found before it, so --every 5 --standings --title X ends
        // with --standings, and the message names that one.
        for_watch = name == "standings" || name == "every" ? "--" + name : for_watch;
    }
    if (!o.watch && !for_watch.empty()) {
        throw UsageError(
            for_watch + " goes with --watch" +
            (for_watch == "--standings" ? " (a page written without it shows the standings)" : ""));
    }
}

// The table the command line is read against, built on the first call and shared afterwards. A new
// option needs a row here, a line in read_values or parse_options that stores it, and its entry in
// help_text; without the second it would be accepted and change nothing. The fields in a row must
// keep the order in which COMMAND_OPTION declares them, as designated initializers demand. Only
// close has value_if in place of takes_value, since its value may be left out.
const std::vector<COMMAND_OPTION>& tally_options() {
    static const std::vector<COMMAND_OPTION> options = {
        {.name = "compos", .letter = 'c', .takes_value = true},
        {.name = "charmap", .takes_value = true},
        {.name = "entries", .letter = 'e', .takes_value = true},
        {.name = "keys", .takes_value = true},
        {.name = "enrolled", .takes_value = true},
        {.name = "points", .takes_value = true},
        {.name = "unique"},
        {.name = "format", .letter = 'f', .takes_value = true},
        {.name = "output", .letter = 'o', .takes_value = true},
        {.name = "html", .takes_value = true},
        {.name = "title", .takes_value = true},
        {.name = "watch"},
        {.name = "every", .takes_value = true},
        {.name = "standings"},
        {.name = "close", .value_if = is_when},
        {.name = "force"},
        {.name = "reopen"},
        {.name = "margin", .takes_value = true},
    };
    return options;
}

// The options that take a value, each read as it is given.
void read_values(const COMMAND_LINE& line, Options& o) {
    // compos and format hand in their present value as the fallback, so their defaults are written
    // once, in Options. For the other texts, empty means not given.
    o.compos = line.value("compos", o.compos);
    o.charmap = line.value("charmap");
    o.entries = line.value("entries");
    o.keys = line.value("keys");
    o.enrolled = line.value("enrolled");
    o.format = line.value("format", o.format);
    o.output = line.value("output");
    o.html = line.value("html");
    o.title = line.value("title");
    // Points, margin and every are parsed only when given: their parsers refuse empty text, and
    // Options already holds the defaults.
    if (line.has("points")) {
        o.rules.points = parse_points(line.value("points"));
    }
    if (line.has("margin")) {
        o.margin = parse_margin(line.value("margin"));
    }
    if (line.has("every")) {
        o.every = parse_every(line.value("every"));
    }
    // A --close without a WHEN has an empty value here and becomes "now". That o.close holds a
    // value at all is what marks the run as a closing, so it must stay unset without the option.
    if (line.has("close")) {
        std::string when = line.value("close");
        o.close = when.empty() ? "now" : when;
    }
}

// A visit in progress at the close runs on for at most the kiosks' margin, which is also
// --margin's default.
std::string margin_help() {
    // Both minute figures are computed, so the help follows a change of either; the range 0 to
    // 1440 is typed in and has to match parse_margin. The text ends in a line break because
    // help_text puts the next option right after it.
    return "      --margin MINUTES after a close, count the visits recorded until this long\n"
           "                       after it (0 to 1440, default " +
           std::to_string(Options().margin) +
           ": a visit in progress at\n"
           "                       the close runs on for at most " +
           std::to_string(CLOSE_MARGIN_SECONDS / 60) + " minutes)\n";
}

} // namespace

// Splits the arguments against the table, stores the values, then checks the options against each
// other. The first check that fails throws, so the order of the checks decides which message the
// user sees. main calls run_tally only after this has returned.
Options parse_options(const std::vector<std::string>& args) {
    COMMAND_LINE line = read_command_line(args, tally_options());
    if (!line.refused.empty()) {
        throw UsageError(line.refused);
    }
    Options o;
    // These two win over everything but a refused line: --help --margin 9999 returns here with no
    // value parsed and no ballots asked for. The caller must look at both flags first, since the
    // rest of o is still defaults.
    o.help = line.has("help");
    o.version = line.has("version");
    if (o.help || o.version) {
        return o;
    }
    // Has to come before the checks, because check_closing and check_force look at o.close, which
    // is set in here.
    read_values(line, o);
    o.rules.unique = line.has("unique");
    o.watch = line.has("watch");
    o.standings = line.has("standings");
    o.reopen = line.has("reopen");
    o.force = line.has("force");
    o.ballots = line.operands;
    // The comparison is exact, so "CSV" is refused.
    if (o.format != "txt" && o.format != "csv" && o.format != "json") {
        throw UsageError("--format is txt, csv or json, not \"" + o.format + "\"");
    }
    if (o.ballots.empty()) {
        throw UsageError("no ballot files or folders given");
    }
    // Comes before the --watch test below, so that --close with a bare --watch is told to leave
    // --watch out, not to add -o.
    check_closing(o);
    check_force(o);
    if (o.watch && o.output.empty() && o.html.empty()) {
        throw UsageError("--watch writes files: give -o or --html");
    }
    // Needs the line as typed besides o: o.every is 5 both by default and after --every 5, so o
    // alone cannot tell whether the option was given.
    check_watch_only(line, o);
    check_output_name(o.output);
    check_output_name(o.html);
    return o;
}

// main prints this as it stands, without adding a line break, and exits with 2.
std::string refusal_text(const std::string& what) {
    return command_line_refusal("quelp-tally", SYNOPSIS, what);
}

// Two raw strings with margin_help between them. Their line breaks and columns appear just as
// typed, and the sequence of a closing parenthesis and a double quote would end them early. The
// ranges and defaults in them are typed by hand, so a change in parse_every, in parse_points or in
// the defaults of Options has to be repeated here.
std::string help_text() {
    return "Usage: quelp-tally " + std::string(SYNOPSIS) + R"(
  or:  quelp-tally --close [WHEN] BALLOTS
  or:  quelp-tally --reopen BALLOTS
Adds up the ballots of all voting terminals into the party's results; closes and
reopens voting at every terminal through the ballot folder BALLOTS.

A BALLOT is a ballot file (its first 288 bytes are read, and the visit record
after them that quelp-kiosk writes) or a folder, searched recursively for *.vte
files (any case). Ballots are only ever read, and only regular files are.

  -c, --compos FILE    competition list (default quelp.cmp)
      --charmap FILE   character map of the names (default quelp.chr beside
                       the competition list, else the tool's own, which a
                       report says)
  -e, --entries FILE   entries table: CSV, comma separated, with the header line
                         competition,entry,title,author
                       competition: its place in the list counting from 1, or
                       its name in any case; entry: 1 to 999 (leading zeros or
                       a # allowed); quote a field holding a comma or a quote
                       ("" inside quotes is one quote)
      --keys FILE      the party's key list: only ballots of its keys count,
                       one per key
      --enrolled FILE  the terminals enrolled (quelp-assets enrol): a kiosk's
                       ballot counts only signed by its terminal's enrolled key,
                       in that terminal's folder, and not after the terminal
                       was left out (quelp-assets leave-out)
      --points A,B,C   points for first, second and third place (default 3,2,1)
      --unique         count a ballot without a visit record that is identical
                       to an earlier one only once
  -f, --format FORMAT  txt (default): the results.txt layout of the archives;
                       csv: COMPETITION;RANK;ENTRY;POINTS;TITLE;AUTHOR, then
                       after an empty line FIGURE;NAME;COUNT; json (each
                       entry's number a JSON number)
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
      --every SECONDS  how often --watch looks (1 to 3600, default 5); with
                       --watch only
      --standings      the watched page shows the standings; without it, it
                       shows the turnout: ballots, keys voted, votes per
                       competition and the terminals, no places or points;
                       with --watch only (a page without it shows the
                       standings)
      --close [WHEN]   close voting: BALLOTS/voting-closed says when, and every
                       kiosk that reads the folder closes then by the folder's
                       clock. WHEN: now (default), HH:MM (the next such local
                       time) or "YYYY-MM-DD HH:MM" (local, years 2000 to 9999)
      --force          with --close "YYYY-MM-DD HH:MM": close at a time already
                       past (refused without it)
      --reopen         open voting again: BALLOTS/voting-closed removed
)" + margin_help() +
           R"(  -h, --help           show this text
      --version        show the version of quelp-tally

Equal points share a place, the next one is skipped; a competition without
votes lists its entries without places. Entry 000 is no vote; a number with a
digit above 9 counts nothing; an entry repeated on a ballot counts once at its
best place. Files shorter than 288 bytes and files that are no regular file are
skipped. All of these, identical ballots and votes for an entry that the
entries table lacks are reported on standard error.

A ballot with a visit record is a votekey's: of the ballots of one key made
with the competition list given only the newest (by the record's time) counts,
the older are reported. A ballot whose record names another competition list is
reported and never counts, however new. It counts only when its terminal signed
it with a key that --enrolled lists for it, and it lies in that terminal's
folder under its key's name, as the kiosk delivered it; a ballot copied, edited
or re-dated is reported and not counted, and so is one of a terminal left out,
recorded or delivered (by its file's last change) since. With --keys, a ballot
without a record or of a key not on the list is
reported and not counted.

Once a ballot folder given says that voting closed, a visit recorded later than
the close and its margin does not count: how many were left out, and of which
terminals, is reported and shown in the results. A ballot without a visit record
has no time and counts as before.

Each kiosk keeps its status in BALLOTS/terminals/; the results show every
terminal live (a status at most 20 seconds old), late (how long) or stopped,
with the ballots waiting in its spool, and warn of a terminal whose competition
list is not the one given (its ballots will not count), whose version or data
set is not the others', or that stopped with ballots in its spool.

Besides the places, the results give the ballots counted, the keys that voted
(with --keys: of how many), the ballots per terminal (the record's terminal
name; ballots without a record apart) and the votes per competition.

Outputs are written whole (a new file renamed over the old), never over a file
that the run reads, under any name.

Exit status: 0 when the results were written, 2 on a usage error or input
that cannot be read (the competition list, the character map, the entries
table, the key list, the enrolment, a ballot path that does not exist) or an
output that is
one of the files read.
)";
}

} // namespace quelp
