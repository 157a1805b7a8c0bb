// The display drivers' shared insides, for the files of video/ and for tests, which look into
// them or catch frames at presentation: the transfer buffer, the visible page, the driver table
// and each driver's operations and state.
#pragma once

#include <cstdint>

#include "platform/dpmi.h"
#include "platform/ports.h"
#include "video/video.h"

// Transfer buffer for BIOS calls: its linear address and its near pointer.
extern uint32_t tb_linear;
extern uint8_t* tb_ptr;
// Near pointer to the first byte of the visible page, set by the chosen driver.
extern uint8_t* page0_offset;

// Init operations return 0 on success, -1 on failure; present operations show dblbuffer.
using INIT_OP = int (*)();
using PRESENT_OP = void (*)();
constexpr int DRIVERS = 2;
extern const INIT_OP init_ptr[DRIVERS];
extern const PRESENT_OP showscreen_ptr[DRIVERS];
// The chosen driver's present operation; null until ll_init has chosen one.
extern PRESENT_OP _showscreen;

// Tries the drivers in table order and keeps the first whose init succeeds.
void ll_init_asm();

// The video BIOS's interrupt, through the DPMI host with zero stack fields, so that the host
// supplies the real-mode stack.
constexpr int VIDEO_BIOS = 0x10;
constexpr uint16_t SET_TEXT_MODE = 0x0003;
constexpr uint16_t SET_MODE_13H = 0x0013;
inline void call_video_bios(DPMI_REGS* regs) {
    regs->flags = 0;
    regs->ss = 0;
    regs->sp = 0;
    dpmi_simulate_real_mode_interrupt(VIDEO_BIOS, regs);
}

// VBE 2.0 mode information block.
#pragma pack(push, 1)
struct MODE_INFO_BLOCK {
    uint16_t ModeAttributes;
    uint8_t WinAAttributes, WinBAttributes;
    uint16_t WinGranularity, WinSize, WinASegment, WinBSegment;
    uint32_t WinFuncPtr;
    uint16_t BytesPerScanLine;
    uint16_t XResolution, YResolution;
    uint8_t XCharSize, YCharSize, NumberOfPlanes, BitsPerPixel, NumberOfBanks, MemoryModel,
        BankSize, NumberOfImagePages, Reserved_page;
    uint8_t RedMaskSize, RedMaskPos, GreenMaskSize, GreenMaskPos, BlueMaskSize, BlueMaskPos,
        ReservedMaskSize, ReservedMaskPos, DirectColorModeInfo;
    uint32_t PhysBasePtr;
    uint32_t OffScreenMemOffset;
    uint16_t OffScreenMemSize;
    uint8_t Reserved2[206];
};
#pragma pack(pop)
static_assert(sizeof(MODE_INFO_BLOCK) == 256);

// The VESA driver (vesa.cpp).
extern uint16_t VESA_mode;
extern uint16_t VESA_modeattribs;
extern MODE_INFO_BLOCK mib;

int init_32024016();
// 0 when the mode is set; -1, with what was done so far left in place, otherwise.
int VESA_initmode();
void showscreen_32024016();
// Text mode 3; ll_exit's way back whichever driver ran.
int VESA_exitmode();

// The tweaked-VGA driver (vga_fake.cpp).
struct CRTC_PAIR {
    uint8_t index;
    uint8_t value;
};
constexpr int n_crtc_data = 16;
extern const CRTC_PAIR crtc_data[n_crtc_data];

// Always succeeds: any VGA can show the mode.
int init_fake1();
void init_3204808();
void init_fakepalette();
void showscreen_fake1();

// Both drivers write a frame from the start of a vertical retrace, so the picture never tears
// while the beam runs over it; a retrace in progress ends first, so the copy gets the whole of a
// new one.
inline void wait_vertical_retrace() {
    while (inportb(INPUT_STATUS_1) & VERTICAL_RETRACE) {
    }
    while (!(inportb(INPUT_STATUS_1) & VERTICAL_RETRACE)) {
    }
}
