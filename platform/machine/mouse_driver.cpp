// The mouse driver behind interrupt 33h: reset and status (00h), the event routine and its
// mask (0Ch), and the hardware side that the event pump feeds and polls.
#include <algorithm>
#include <deque>

#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"
#include "platform/pc.h"

namespace {

constexpr int BUTTONS = 3;
// Condition mask bits: [button][down].
constexpr uint16_t CHANGE_BITS[BUTTONS][2] = {{0x04, 0x02}, {0x10, 0x08}, {0x40, 0x20}};

struct BUTTON_CHANGE {
    int button;
    bool down;
};

struct MOUSE {
    int x = 0, y = 0;
    bool moved = false;
    std::deque<BUTTON_CHANGE> changes;
    uint16_t buttons = 0;
    uint16_t mask = 0;
    uint16_t segment = 0, offset = 0;
};

MOUSE mouse;
uint64_t routine_calls;

void set_low16(uint32_t& r, int value) {
    r = (r & 0xFFFF0000u) | uint16_t(value);
}

void reset_driver(DPMI_REGS* r) {
    mouse.mask = 0;
    mouse.moved = false;
    mouse.changes.clear();
    set_low16(r->eax, 0xFFFF);
    set_low16(r->ebx, BUTTONS);
}

// One change per poll; a change that repeats the state the program already saw is no change.
uint16_t take_button_change() {
    while (!mouse.changes.empty()) {
        BUTTON_CHANGE c = mouse.changes.front();
        mouse.changes.pop_front();
        uint16_t bit = uint16_t(1 << c.button);
        if (bool(mouse.buttons & bit) == c.down) {
            continue;
        }
        mouse.buttons ^= bit;
        return CHANGE_BITS[c.button][c.down];
    }
    return 0;
}

// The column and row stay on the frame; the mickey counts do not.
int column() {
    return std::clamp(mouse.x, 0, FRAME_WIDTH - 1);
}

int row() {
    return std::clamp(mouse.y, 0, FRAME_HEIGHT - 1);
}

void call_routine(uint16_t condition) {
    DPMI_REGS regs{};
    regs.eax = condition;
    regs.ebx = mouse.buttons;
    regs.ecx = uint16_t(column());
    regs.edx = uint16_t(row());
    regs.esi = uint16_t(mouse.x);
    regs.edi = uint16_t(mouse.y);
    dpmi_call_far(mouse.segment, mouse.offset, &regs);
    routine_calls++;
}

} // namespace

void mouse_driver_reset() {
    mouse = MOUSE{};
}

uint64_t mouse_driver_calls() {
    return routine_calls;
}

int mouse_bios(DPMI_REGS* r) {
    // Without a driver the interrupt vector leads nowhere and the registers stay as they were.
    if (!pc_config.mouse) {
        return 0;
    }
    switch (uint16_t(r->eax)) {
    case 0x00:
        reset_driver(r);
        break;
    case 0x03:
        set_low16(r->ebx, mouse.buttons);
        set_low16(r->ecx, column());
        set_low16(r->edx, row());
        break;
    case 0x0C:
        mouse.mask = uint16_t(r->ecx);
        mouse.segment = r->es;
        mouse.offset = uint16_t(r->edx);
        break;
    default:
        break;
    }
    return 0;
}

void mouse_driver_move(int x, int y) {
    if (x == mouse.x && y == mouse.y) {
        return;
    }
    input_seen();
    mouse.x = x;
    mouse.y = y;
    mouse.moved = true;
}

void mouse_driver_button(int button, bool down) {
    input_seen();
    if (button >= 0 && button < BUTTONS) {
        mouse.changes.push_back({button, down});
    }
}

namespace {

void poll(bool button_change) {
    if (!cpu_interrupts_enabled()) {
        return;
    }
    uint16_t condition = mouse.moved ? 0x01 : 0x00;
    mouse.moved = false;
    if (button_change) {
        condition |= take_button_change();
    }
    if (condition & mouse.mask) {
        call_routine(condition & mouse.mask);
    }
}

} // namespace

void mouse_driver_poll() {
    poll(true);
}

void mouse_driver_poll_moves() {
    poll(false);
}
