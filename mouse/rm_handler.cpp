// The block image: the real-mode event routine followed by the record it keeps, so the routine
// finds the record through its own code segment and needs no switch to protected mode.
#include "mouse/rm_handler.h"

#include <cstddef>
#include <cstring>

#include "render/scene.h"

namespace {

constexpr int X = offsetof(MOUSE_DATA, x), Y = offsetof(MOUSE_DATA, y);
constexpr int BUTTONS = offsetof(MOUSE_DATA, buttons), CHANGED = offsetof(MOUSE_DATA, changed);
constexpr int X1 = offsetof(MOUSE_DATA, x1), Y1 = offsetof(MOUSE_DATA, y1);
constexpr int X2 = offsetof(MOUSE_DATA, x2), Y2 = offsetof(MOUSE_DATA, y2);

constexpr uint8_t RETF = 0xCB; // for a platform that returns into the code after the escape
constexpr uint8_t NOP = 0x90;
constexpr uint8_t END_BYTE = 0xFF;

constexpr void put_int32(std::array<uint8_t, RM_HANDLER_SIZE>& image, int at, int32_t v) {
    for (int i = 0; i < 4; ++i) {
        image[size_t(at + i)] = uint8_t(uint32_t(v) >> (8 * i));
    }
}

// Offsets 0..86 the routine (the escape to native code, then retf), NOP-padded, and 87 a NOP;
// 88..127 the record; 128 the end byte.
constexpr std::array<uint8_t, RM_HANDLER_SIZE> handler_image() {
    std::array<uint8_t, RM_HANDLER_SIZE> image{};
    const uint8_t routine[] = {NATIVE_ESCAPE_0, NATIVE_ESCAPE_1, MOUSE_EVENT_ROUTINE & 0xFF,
                               MOUSE_EVENT_ROUTINE >> 8, RETF};
    for (size_t i = 0; i < MOUSE_DATA_OFFSET; ++i) {
        image[i] = i < sizeof routine ? routine[i] : NOP;
    }
    put_int32(image, MOUSE_DATA_OFFSET + X2, SCREEN_W - 1);
    put_int32(image, MOUSE_DATA_OFFSET + Y2, SCREEN_H - 1);
    image[RM_HANDLER_SIZE - 1] = END_BYTE;
    return image;
}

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

const std::array<uint8_t, RM_HANDLER_SIZE> RM_HANDLER = handler_image();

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
