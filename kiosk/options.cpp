// The kiosk's command line, its help text and its version, which comes from the build.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "kiosk/kiosk.h"
#include "kiosk/store.h"
#include "platform/command_line.h"
#include "platform/installation.h"

namespace {

// Shared by the help text and by each refusal, so the two show the same usage.
const char* const SYNOPSIS = "--keys FILE --ballots DIR [OPTION]...";

// Hands back the exit status, so that a caller can refuse and return in one statement.
int bad(const std::string& what) {
    std::fputs(command_line_refusal("quelp-kiosk", SYNOPSIS, what).c_str(), stderr);
    return EXIT_BAD_SETTING;
}

std::string host_name() {
    // Zeroed and offered one byte short, so the name ends in a zero even when gethostname cuts it.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) {
        return "kiosk";
    }
    return name;
}

// ~/.local/state/quelp-kiosk, or where XDG_STATE_HOME says.
std::string default_spool() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute path counts; a relative or empty XDG_STATE_HOME falls through to HOME.
    if (state && *state == '/') {
        return std::string(state) + "/quelp-kiosk";
    }
    const char* home = std::getenv("HOME");
    // Without HOME the spool lies below the current directory.
    return std::string(home && *home ? home : ".") + "/.local/state/quelp-kiosk";
}

// Fills in what the command line left out and refuses what cannot do without a value. Returns -1
// when the kiosk may run, which main tells from an exit status by its sign.
int check(KIOSK_OPTIONS* o) {
    if (o->keys.empty()) {
        return bad("--keys FILE is needed: the terminal's key list");
    }
    if (o->ballots.empty()) {
        return bad("--ballots DIR is needed: the party's ballot folder");
    }
    if (o->name.empty()) {
        // A long host name is cut to the limit, while a --name that is too long is refused below.
        // The default passes through the same check, since a host name is not chosen for this use.
        o->name = host_name().substr(0, TERMINAL_NAME_BYTES);
    }
    if (!terminal_name_ok(o->name)) {
        return bad("--name " + o->name + ": 1 to " + std::to_string(TERMINAL_NAME_BYTES) +
                   " bytes without control characters");
    }
    if (o->spool.empty()) {
        o->spool = default_spool();
    }
    // A variable that is set but empty still fills the optional, with an empty string; only an
    // unset one leaves it without a value. The two mean different things for the organisers' exit.
    if (const char* code = std::getenv("QUELP_ORGANISER_CODE")) {
        o->organiser_code = code;
    }
    return -1;
}

// Takes the whole string or nothing: "2.5" gives 2.5, while "3m" stops at the m and is refused.
// *minutes is written only on success.
bool parse_minutes(const char* s, double* minutes) {
    char* end = nullptr;
    double value = std::strtod(s, &end);
    // NaN passes both range comparisons, as any comparison with it is false, so isfinite has to
    // catch it.
    if (!*s || *end || !std::isfinite(value) || value <= 0 || value > 24 * 60) {
        return false;
    }
    *minutes = value;
    return true;
}

} // namespace

std::string kiosk_version() {
    return version_line("quelp-kiosk");
}

std::string kiosk_help() {
    return "Usage: quelp-kiosk " + std::string(SYNOPSIS) +
           "\n"
           "The ballot terminal for a whole party, run in the data set's folder: asks each\n"
           "visitor for their votekey and runs a visit of the terminal on that key's ballot.\n"
           "\n"
           "  --keys FILE       the terminal's key list (quelp-assets terminal-list)\n"
           "  --ballots DIR     the party's ballot folder (may be a network share)\n"
           "  --spool DIR       this terminal's own folder for ballots that wait for the\n"
           "                    ballot folder (default ~/.local/state/quelp-kiosk)\n"
           "  --name NAME       this terminal's name (default the host name)\n"
           "  --party NAME      the party's name on the screens (default the key list's\n"
           "                    title, which 'quelp-assets votekeys --title' writes)\n"
           "  --screenshots DIR F12 during a visit writes a picture of the scene there\n"
           "                    (without it F12 writes none; never one of the key screen)\n"
           "  --idle MINUTES    a visit without input ends after this long (default 3)\n"
           "  --windowed        a window instead of full screen\n"
           "  --sound-setup     the sound setup at start, even when a card is found\n"
           "  -h, --help        this text\n"
           "  --version         the version\n"
           "\n"
           "Ctrl+Alt+End, closing the window, SIGINT, SIGTERM and SIGHUP end the kiosk.\n";
}

int parse_kiosk_options(int argc, char** argv, KIOSK_OPTIONS* o) {
    // One table both declares these options to the reader and says which field each one fills, so
    // a new text option needs only a line here and in the help.
    const std::pair<const char*, std::string*> valued[] = {
        {"keys", &o->keys}, {"ballots", &o->ballots}, {"spool", &o->spool},
        {"name", &o->name}, {"party", &o->party},     {"screenshots", &o->screenshots}};
    // These three stand apart from the table because their fields are not strings: idle is parsed
    // as a number, the other two are switches.
    std::vector<COMMAND_OPTION> options = {
        {.name = "idle", .takes_value = true}, {.name = "windowed"}, {.name = "sound-setup"}};
    for (const auto& [name, value] : valued) {
        options.push_back({.name = name, .takes_value = true});
    }
    COMMAND_LINE line = read_command_line(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!line.refused.empty()) {
        return bad(line.refused);
    }
    // Answered ahead of check, so that --help works without --keys and --ballots. With both given,
    // the help wins.
    if (line.has("help") || line.has("version")) {
        std::fputs((line.has("help") ? kiosk_help() : kiosk_version() + "\n").c_str(), stdout);
        return 0;
    }
    if (!line.operands.empty()) {
        return bad("unknown option " + line.operands[0]);
    }
    for (const auto& [name, value] : valued) {
        *value = line.value(name, *value);
    }
    std::string idle = line.value("idle");
    // Parsed only when given, so the default of 3 minutes stays otherwise.
    if (line.has("idle") && !parse_minutes(idle.c_str(), &o->idle_minutes)) {
        return bad("--idle " + idle + ": minutes above 0 and at most 1440 expected");
    }
    // The command line can only switch these on; a true already in the options stays.
    o->windowed = o->windowed || line.has("windowed");
    o->sound_setup = o->sound_setup || line.has("sound-setup");
    return check(o);
}
