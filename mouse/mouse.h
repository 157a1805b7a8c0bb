// Mouse input: detection of the mouse driver, and the event routine that, copied with the
// shared record into one conventional-memory block, keeps the record current.
#pragma once

#include <cstdint>

#include "render/scene.h"

struct DOS_MEMORY {
    int selector;
    int segment;
    intptr_t linear; // near pointer to the block's first byte
};

constexpr int RM_HANDLER_SIZE = 129;
constexpr int MOUSE_DATA_OFFSET = 88;
// The block's image: event routine at 0, the initial record at 88, 0xFF at 128.
extern const uint8_t RM_HANDLER[RM_HANDLER_SIZE];

extern int16_t mouse_avail;
extern DOS_MEMORY mousehandler_mem;

// The driver's reset status: 0xFFFF when a driver is installed, 0 when none answered.
int mouse_detect();
// Sets up the block and registers the event routine; -1 when no conventional memory is left.
int install_rm_mouse_handler();
// Resets the driver first, so it never calls into the freed block.
void uninstall_rm_mouse_handler();
