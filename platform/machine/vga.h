// The emulated video card's state, for scan-out and for tests that check what reached it.
// Inside the machine: only platform/machine/ and tests include it, never the program.
#pragma once

#include <cstdint>

#include "platform/machine/machine.h"

// The card's one hicolor mode: FRAME_WIDTH x FRAME_HEIGHT, RGB 5:6:5, linear frame buffer.
constexpr int MODE_136 = 0x136;
constexpr uint32_t MODE_136_PITCH = 2 * FRAME_WIDTH; // bytes a line
constexpr uint32_t LFB_PHYSICAL = 0xE0000000;        // PhysBasePtr reported for MODE_136
constexpr uint32_t LFB_SIZE = 1 << 20;

// The mode the video BIOS last set: 0x03, 0x13 or MODE_136.
int vga_mode();
const uint8_t* vga_plane(int plane); // 65536 bytes each
const uint8_t* vga_dac();            // 256 entries of three 6-bit values (r, g, b)
const uint8_t* vga_lfb();            // LFB_SIZE bytes, as MODE_136 shows them
const uint8_t* vga_text();           // 4000 bytes of character/attribute pairs
uint8_t vga_sequencer(int index);
uint8_t vga_crtc(int index);
uint8_t vga_misc_output();
// Counts completed vertical retraces seen by 3DA readers; tests wait on it.
uint64_t vga_retrace_count();
// Counts the changed pictures the window has shown since power on; tests wait on it.
uint64_t vga_frames_shown();
