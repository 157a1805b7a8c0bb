// The VGA registers behind the I/O ports, with the port numbers and the register indices that
// the display drivers and the card share. One of the platform's program-facing headers: anyone
// may include it.
#pragma once

#include <cstdint>

// The ports. Misc output is written at one port and read at another; reading the DAC's read
// index gives its state; each DAC entry takes three writes (or reads), then the next follows.
constexpr uint16_t MISC_OUTPUT = 0x3C2;
constexpr uint16_t SEQUENCER_INDEX = 0x3C4;
constexpr uint16_t SEQUENCER_DATA = 0x3C5;
constexpr uint16_t DAC_READ_INDEX = 0x3C7;
constexpr uint16_t DAC_WRITE_INDEX = 0x3C8;
constexpr uint16_t DAC_DATA = 0x3C9;
constexpr uint16_t MISC_OUTPUT_READ = 0x3CC;
constexpr uint16_t GRAPHICS_INDEX = 0x3CE;
constexpr uint16_t GRAPHICS_DATA = 0x3CF;
constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint16_t INPUT_STATUS_1 = 0x3DA;

// Sequencer registers: the map mask selects the planes a write to the window lands in; the
// memory mode's chain-4 bit spreads the window over the four planes.
constexpr uint8_t SEQ_MAP_MASK = 0x02;
constexpr uint8_t SEQ_MEMORY_MODE = 0x04;
constexpr uint8_t SEQ_CHAIN_4 = 0x08;
// CRTC register 0x11's top bit write-protects registers 0 to 7.
constexpr uint8_t CRTC_RETRACE_END = 0x11;
constexpr uint8_t CRTC_PROTECT = 0x80;
// Input status 1's retrace bit follows the real display's refresh.
constexpr uint8_t VERTICAL_RETRACE = 0x08;

void outportb(uint16_t port, uint8_t value);
// Index in the low byte to the port, value in the high byte to the port + 1.
void outportw(uint16_t port, uint16_t value);
// Reading INPUT_STATUS_1 never spins: a read that would repeat the last seen retrace state
// sleeps until the state changes, so the usual "wait for clear, then for set" loops cost no
// processor.
uint8_t inportb(uint16_t port);
