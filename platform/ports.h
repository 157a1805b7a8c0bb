// The VGA registers behind the I/O ports, and the interrupt flag. One of the platform's
// program-facing headers: anyone may include it.
// Sequencer 3C4/3C5, misc output 3C2 (read 3CC), CRTC 3D4/3D5, DAC 3C8/3C9 (read index 3C7),
// input status 1 at 3DA (bit 3: vertical retrace, following the real display's refresh).
#pragma once

#include <cstdint>

void outportb(uint16_t port, uint8_t value);
// Index in the low byte to the port, value in the high byte to the port + 1.
void outportw(uint16_t port, uint16_t value);
// Reading 3DA never spins: a read that would repeat the last seen retrace state sleeps until
// the state changes, so the usual "wait for clear, then for set" loops cost no processor.
uint8_t inportb(uint16_t port);

// Interrupt flag: while disabled, the mouse driver holds its events back.
void disable();
void enable();
