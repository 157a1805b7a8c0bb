// The event routine that the mouse driver calls, shared between its image and installation.
#pragma once

#include <cstdint>

#include "platform/dpmi.h"

// The number under which the image's escape asks the platform for the routine.
constexpr uint16_t MOUSE_EVENT_ROUTINE = 0x0033;

// Runs in the driver's interrupt service with its standard arguments; CS is the block.
void mouse_event_routine(DPMI_REGS* regs);
