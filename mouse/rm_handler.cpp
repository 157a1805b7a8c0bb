// The block image: the real-mode event routine followed by the record it keeps, so the routine
// finds the record through its own code segment and needs no switch to protected mode.
#include "mouse/rm_handler.h"

#include <cstddef>
#include <cstring>

#include "mouse/mouse.h"

// Offsets 0..86 the routine (escape to native code, then retf), NOP-padded; 87 a NOP; 88..127
// the record, zero but for x2 = 319 and y2 = 239; 128 an end byte.
// clang-format off
const uint8_t RM_HANDLER[RM_HANDLER_SIZE] = {
    NATIVE_ESCAPE_0, NATIVE_ESCAPE_1, MOUSE_EVENT_ROUTINE & 0xFF, MOUSE_EVENT_ROUTINE >> 8, 0xCB,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0, 0, 0, 0,  0, 0, 0, 0,                                                  // x, y
    0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,                        // buttons, changed
    0, 0, 0, 0,  0, 0, 0, 0,                                                  // x1, y1
    0x3F, 0x01, 0, 0,  0xEF, 0x00, 0, 0,                                      // x2, y2
    0xFF,
};
// clang-format on

namespace {

constexpr int X = offsetof(MOUSE_DATA, x), Y = offsetof(MOUSE_DATA, y);
constexpr int BUTTONS = offsetof(MOUSE_DATA, buttons), CHANGED = offsetof(MOUSE_DATA, changed);
constexpr int X1 = offsetof(MOUSE_DATA, x1), Y1 = offsetof(MOUSE_DATA, y1);
constexpr int X2 = offsetof(MOUSE_DATA, x2), Y2 = offsetof(MOUSE_DATA, y2);

int32_t bound(const uint8_t* record, int offset) {
    int32_t value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Only the low 16 bits change, as the real-mode routine's word stores would.
void store_word(uint8_t* record, int offset, int16_t value) {
    std::memcpy(record + offset, &value, sizeof value);
}

// The record's bounds decide when to clamp; the value stored is the screen's edge, which the
// bounds equal.
int16_t clamp(int16_t count, int32_t low, int32_t high, int16_t limit) {
    if (count <= low) {
        count = 0;
    }
    if (count >= high) {
        count = limit;
    }
    return count;
}

} // namespace

// The mickey counts are taken as the position; the column and row (CX, DX) are not used.
void mouse_event_routine(DPMI_REGS* regs) {
    uint8_t* record = near_ptr(uint32_t(regs->cs) * 16) + MOUSE_DATA_OFFSET;
    uint16_t state = uint16_t(regs->ebx);
    record[BUTTONS] = state & 1;
    record[BUTTONS + 4] = (state >> 1) & 1;
    record[BUTTONS + 8] = uint8_t(state >> 2);
    record[CHANGED] = 1;
    int16_t h = int16_t(regs->esi);
    int16_t v = int16_t(regs->edi);
    store_word(record, X, clamp(h, bound(record, X1), bound(record, X2), SCREEN_W - 1));
    store_word(record, Y, clamp(v, bound(record, Y1), bound(record, Y2), SCREEN_H - 1));
}
