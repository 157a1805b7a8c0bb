// The mouse driver interface: detection at start-up, and the installation and removal of the
// conventional-memory block that holds the event routine and the shared record.
#include "mouse/mouse.h"

#include <cstring>

#include "mouse/rm_handler.h"
#include "platform/dpmi.h"
#include "render/scene.h"

int16_t mouse_avail;
DOS_MEMORY mousehandler_mem;

namespace {

constexpr int MOUSE_DRIVER = 0x33;
constexpr int BLOCK_PARAGRAPHS = 9; // 144 bytes, room for the 129-byte image
constexpr uint16_t MOUSE_RESET = 0x0000;
constexpr uint16_t MOUSE_SET_EVENT_ROUTINE = 0x000C;
// Movement and every button change except the middle button's release.
constexpr uint16_t EVENT_MASK = 0x3F;

DPMI_REGS mouse_call(uint16_t function, uint16_t mask = 0, uint16_t segment = 0) {
    DPMI_REGS regs{};
    regs.eax = function;
    regs.ecx = mask;
    regs.es = segment;
    dpmi_simulate_real_mode_interrupt(MOUSE_DRIVER, &regs);
    return regs;
}

} // namespace

// The reset also hides the driver's cursor: the light is the only pointer.
int mouse_detect() {
    return int(mouse_call(MOUSE_RESET).eax & 0xFFFF);
}

int install_rm_mouse_handler() {
    int selector;
    int segment = dpmi_allocate_dos_memory(BLOCK_PARAGRAPHS, &selector);
    if (segment < 0) {
        return -1;
    }
    uint8_t* block = near_ptr(uint32_t(segment) * 16);
    mousehandler_mem = {selector, segment, reinterpret_cast<intptr_t>(block)};
    std::memcpy(block, RM_HANDLER.data(), RM_HANDLER_SIZE);
    mouse_data = reinterpret_cast<MOUSE_DATA*>(block + MOUSE_DATA_OFFSET);
    dpmi_set_native_routine(MOUSE_EVENT_ROUTINE, mouse_event_routine);
    mouse_call(MOUSE_SET_EVENT_ROUTINE, EVENT_MASK, uint16_t(segment)); // routine at offset 0
    return 0;
}

void uninstall_rm_mouse_handler() {
    mouse_call(MOUSE_RESET);
    dpmi_free_dos_memory(mousehandler_mem.selector);
}
