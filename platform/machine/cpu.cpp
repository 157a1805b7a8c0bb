// The processor's interrupt flag as the DPMI host virtualises it for the program. It belongs to
// the CPU, not to a device: the mouse driver only asks it before calling the event routine.
#include "platform/dpmi.h"
#include "platform/machine/machine.h"

namespace {

bool interrupts = true;

} // namespace

void cpu_reset() {
    interrupts = true;
}

bool cpu_interrupts_enabled() {
    return interrupts;
}

void disable() {
    interrupts = false;
}

void enable() {
    interrupts = true;
}
