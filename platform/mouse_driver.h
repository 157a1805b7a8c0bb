// The mouse driver's hardware side: the event pump (and tests) report the pointer and the
// buttons here, and each poll hands the registered event routine what happened since the
// last one. The routine gets the standard arguments: AX condition mask, BX button state,
// CX column, DX row, SI horizontal and DI vertical mickey count (the pointer's position in
// frame pixels, unclamped). Function 00h and 0Ch are reached through interrupt 33h.
#pragma once

void mouse_driver_move(int x, int y);            // pointer position in frame pixels
void mouse_driver_button(int button, bool down); // 0 left, 1 right, 2 middle
// Delivers pending events: moves merged into one, at most one button change per poll, so a
// press and its release that arrive together are seen one poll apart. Only events that the
// routine's mask selects reach it; nothing while interrupts are disabled.
void mouse_driver_poll();
