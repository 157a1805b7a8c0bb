// The PC's memory, the DPMI 0.9 host services and the virtual interrupt flag the host keeps, as
// the program sees them. One of the platform's program-facing headers: anyone may include it.
#pragma once

#include <cstdint>

// Below: near pointers, conventional memory, the transfer buffer, physical mappings, the
// simulation of real-mode interrupts (10h video BIOS and VBE, 33h mouse driver), far calls.

// DPMI 0.9 real-mode call structure (50 bytes); 16-bit registers are the low halves.
#pragma pack(push, 1)
struct DPMI_REGS {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
#pragma pack(pop)
static_assert(sizeof(DPMI_REGS) == 50);

constexpr uint32_t VGA_WINDOW = 0xA0000;  // 64 KiB graphics window
constexpr uint32_t TEXT_MEMORY = 0xB8000; // 80x25 character/attribute pairs

// Near-pointer access: while enabled, the host address of linear address L is L - base_address().
int nearptr_enable(); // returns 1
void nearptr_disable();
uintptr_t base_address();
inline uint8_t* near_ptr(uint32_t linear) {
    return reinterpret_cast<uint8_t*>(uintptr_t(linear) - base_address());
}

// The run time's conventional-memory transfer buffer (16384 bytes unless a test sets otherwise).
uint32_t transfer_buffer_linear();
uint32_t transfer_buffer_size();

// DPMI 0300h: simulate a real-mode interrupt. Vectors 10h and 33h are served; others do nothing.
// Returns 0, or -1 when the host refuses (an unknown vector).
int dpmi_simulate_real_mode_interrupt(int vector, DPMI_REGS* regs);
// DPMI 0100h: returns the real-mode segment and stores the selector, or -1 when memory is short.
int dpmi_allocate_dos_memory(int paragraphs, int* selector);
// DPMI 0101h: 0, or -1 for an unknown selector.
int dpmi_free_dos_memory(int selector);
// DPMI 0800h: 0 and the linear address, or -1 when the host refuses the mapping.
int dpmi_physical_address_mapping(uint32_t physical, uint32_t size, uint32_t* linear);

// Real-mode code that the platform runs natively: a far address whose bytes start with the
// escape FE 38 followed by a 16-bit little-endian routine number runs that routine with the
// registers of the call (CS:IP the far address), then returns far.
using NATIVE_ROUTINE = void (*)(DPMI_REGS* regs);
constexpr uint8_t NATIVE_ESCAPE_0 = 0xFE;
constexpr uint8_t NATIVE_ESCAPE_1 = 0x38;
void dpmi_set_native_routine(uint16_t number, NATIVE_ROUTINE routine);
// Calls real-mode code at segment:offset, as a driver does with an event routine; returns 0,
// or -1 when the bytes there are no native routine the platform knows.
int dpmi_call_far(uint16_t segment, uint16_t offset, DPMI_REGS* regs);

// DPMI 0900h and 0901h: clear and set the virtual interrupt flag. While it is clear the mouse
// driver holds its events back, so an event routine never runs halfway through a frame copy.
void disable();
void enable();
