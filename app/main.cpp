// The ballot terminal's entry: the PC powered on around one run of the terminal, whose status
// becomes the process's.
#include "app/app.h"
#include "platform/pc.h"
#include "platform/runtime.h"

int main(int argcount, char** args) {
    (void)args; // only the count matters
    if (!pc_power_on()) {
        return pc_setting_failed() ? EXIT_BAD_SETTING : EXIT_NO_DISPLAY;
    }
    install_new_handler();
    int status = run_program(run_terminal, argcount);
    pc_power_off();
    return status;
}
