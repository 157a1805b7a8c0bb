// The quit request: window close, the replay's quit, the organiser's keys, idle and the
// signals SIGINT, SIGTERM and SIGHUP each set a flag of their own that the program reads, so
// that no reason can overwrite another, not even from the signal handler.
#include <csignal>

#include "platform/machine/machine.h"

namespace {

volatile sig_atomic_t asked[QUIT_ORGANISER + 1];

void on_signal(int) {
    asked[QUIT_SIGNAL] = 1;
}

} // namespace

// No SA_RESTART: a signal ends the sleep of a waiting key read at once.
void signals_install() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

void signals_clear() {
    for (volatile sig_atomic_t& flag : asked) {
        flag = 0;
    }
}

void signals_clear_program() {
    asked[QUIT_IDLE] = 0;
    asked[QUIT_ASKED] = 0;
}

bool signals_quit() {
    return signals_reason() != QUIT_NONE;
}

PC_QUIT signals_reason() {
    for (int reason = QUIT_ORGANISER; reason > QUIT_NONE; reason--) {
        if (asked[reason]) {
            return PC_QUIT(reason);
        }
    }
    return QUIT_NONE;
}

void quit_request() {
    quit_request_for(QUIT_WINDOW);
}

void quit_request_for(PC_QUIT reason) {
    asked[reason] = 1;
}
