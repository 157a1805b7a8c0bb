// The ballot terminal as its caller runs it: one visit, from start-up through the main loop to
// shutdown, and the exit statuses it ends with.
#pragma once

// Beside 0, a normal end (Esc, a closed window, a signal), and the run time's 1, memory
// exhausted.
constexpr int EXIT_BAD_DATA = 2;    // a data file missing, short or malformed, or no whole ballot
constexpr int EXIT_BAD_SETTING = 3; // an environment variable of the PC's that is malformed
constexpr int EXIT_NOT_SAVED = 4;   // a normal end whose last save of the ballot failed
constexpr int EXIT_NO_MOUSE = 10;
constexpr int EXIT_SETUP_CANCELLED = 20;
constexpr int EXIT_NO_DISPLAY = 30;

// Only shutdown ends with these: the visit reached its main loop. Any other status of
// run_terminal is a start-up that could not go on, before any vote could be taken.
constexpr bool reached_main_loop(int status) {
    return status == 0 || status == EXIT_NOT_SAVED;
}

// Brings the terminal up on the PC, runs the visit until it ends, writes the ballot back,
// restores text mode and prints the credits; returns the exit status. argcount as main's: above
// 1 the sound setup comes first. A start-up that cannot go on ends through program_exit, so run
// it under run_program, which also frees what the visit left allocated.
int run_terminal(int argcount);
// The sound setup after MIDASstartup, as the terminal and the kiosk both take it: the setup
// screen when the command line asks for it (argcount above 1), else the card detected and the
// screen only without one; false when the visitor cancels the screen.
bool sound_configured(int argcount);
// The data files of the current folder (scene, materials, both fonts, competition list) read
// and checked as the start-up reads them, nothing shown, played or written: 0, or
// EXIT_BAD_DATA after the start-up's own line on standard error. Run it under run_program,
// which gives back what it read; argcount is unused.
int check_data_set(int argcount);
