// The quit request: window close, the replay's quit and the signals SIGINT, SIGTERM and
// SIGHUP all set one flag that the program reads.
#include <csignal>

#include "platform/machine/machine.h"

namespace {

volatile sig_atomic_t quit_flag;

void on_signal(int) {
    quit_flag = 1;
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
    quit_flag = 0;
}

bool signals_quit() {
    return quit_flag;
}

void quit_request() {
    quit_flag = 1;
}
