// quelp-kiosk as its caller runs it: the options, and the whole party at one terminal, one
// window, one visitor after another, each visit a whole run of the terminal on that visitor's
// ballot.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"

struct KIOSK_OPTIONS {
    std::string keys;         // --keys: the terminal's key list, without keys
    std::string ballots;      // --ballots: the party's ballot folder
    std::string spool;        // --spool: this terminal's own folder on its local disk
    std::string name;         // --name: this terminal, in the records and the locks
    std::string party;        // --party: the party's name on the screens (else the list's title)
    std::string screenshots;  // --screenshots: where F12 writes pictures of the scene
    double idle_minutes = 3;  // --idle: a visit without input ends after this long
    bool windowed = false;    // --windowed: a window instead of full screen
    bool sound_setup = false; // --sound-setup: the setup screen at start even with a card
    // QUELP_ORGANISER_CODE from the environment: the code Ctrl+Alt+End asks for; set but empty,
    // the organisers' exit is off; unset, Ctrl+Alt+End ends the kiosk at once.
    std::optional<std::string> organiser_code;
};

// Reads the command line into options. Returns -1 when the kiosk is to run; otherwise the
// exit status, after -h, --help or --version (0, printed on standard output) or a malformed
// command line (EXIT_BAD_SETTING, refused on standard error in the form of every program).
int parse_kiosk_options(int argc, char** argv, KIOSK_OPTIONS* options);
std::string kiosk_help();
std::string kiosk_version();

// Runs the kiosk in the current directory, the data set's, until the organiser ends it;
// returns the exit status: 0 for an organiser's end, EXIT_BAD_DATA for a key list, data set or
// spool that cannot be used, the status of a visit that could not run, and the PC's own at
// power on.
int run_kiosk(const KIOSK_OPTIONS& options);
