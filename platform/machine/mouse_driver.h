// The mouse driver's hardware side, where the event pump reports the pointer and the buttons.
// Inside the machine: only platform/machine/ and tests include it, never the program.
#pragma once

// Each poll hands the registered event routine what happened since the last one, with the
// standard arguments: AX condition mask, BX button state, CX column, DX row, SI horizontal and
// DI vertical mickey count (the pointer's position in frame pixels, unclamped). Function 00h
// and 0Ch are reached through interrupt 33h.

void mouse_driver_move(int x, int y);            // pointer position in frame pixels
void mouse_driver_button(int button, bool down); // 0 left, 1 right, 2 middle
// Delivers pending events: moves merged into one, at most one button change per poll, so a
// press and its release that arrive together are seen one poll apart. Only events that the
// routine's mask selects reach it; nothing while interrupts are disabled.
void mouse_driver_poll();
