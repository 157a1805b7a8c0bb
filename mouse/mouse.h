// Mouse input as the terminal uses it: detection of the mouse driver at start-up, and the event
// routine that keeps the shared record (mouse_data, render/scene.h) current from then on.
#pragma once

#include <cstdint>

// The low 16 bits of mouse_detect's answer, kept by start-up: nonzero when a driver answered.
extern int16_t mouse_avail;

// Resets the driver, which also hides its cursor: 0xFFFF when a driver is installed, 0 when
// none answered.
int mouse_detect();
// Puts the event routine and the record into a block of conventional memory and has the
// driver call it at every movement and button change (but the middle button's release):
// mouse_data then points at a record holding position 0, 0 and no buttons until the first
// event. -1, with nothing changed, when no conventional memory is left.
int install_rm_mouse_handler();
// Resets the driver first, so it never calls into the block, then frees it; mouse_data must
// not be read afterwards.
void uninstall_rm_mouse_handler();
