// The block the mouse driver calls: its byte image, the event routine behind the image's
// escape to native code, and where the block lies, shared by the image and its installation.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dpmi.h"

struct DOS_MEMORY {
    int selector;
    int segment;
    intptr_t linear; // near pointer to the block's first byte
};
// The installed block.
extern DOS_MEMORY mousehandler_mem;

constexpr int RM_HANDLER_SIZE = 129;
constexpr int MOUSE_DATA_OFFSET = 88;
// The block's image: the event routine at 0, the initial record at 88 (all zero but the bounds
// x2 = 319 and y2 = 239), an end byte at 128.
extern const std::array<uint8_t, RM_HANDLER_SIZE> RM_HANDLER;

// The number under which the image's escape asks the platform for the routine.
constexpr uint16_t MOUSE_EVENT_ROUTINE = 0x0033;

// Runs in the driver's interrupt service with its standard arguments; CS is the block, so the
// record it updates is the one at MOUSE_DATA_OFFSET of the same block.
void mouse_event_routine(DPMI_REGS* regs);
