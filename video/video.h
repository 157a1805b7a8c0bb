// Video output: the driver search at start-up, frame presentation, the VESA 320x240
// hicolor driver and the tweaked-VGA 320x480 substitute.
#pragma once

#include <cstdint>

// Transfer buffer for BIOS calls: its linear address and its near pointer.
extern uint32_t tb_linear;
extern uint8_t* tb_ptr;
// Near pointer to the first byte of the visible page, set by the chosen driver.
extern uint8_t* page0_offset;

// Init operations return 0 on success, -1 on failure; present operations show dblbuffer.
using INIT_OP = int (*)();
using PRESENT_OP = void (*)();
extern const INIT_OP init_ptr[2];
extern const PRESENT_OP showscreen_ptr[2];
extern PRESENT_OP _showscreen;

// -1 when the transfer buffer is 1024 bytes or smaller (nothing else done), else 0.
int ll_init();
void ll_init_asm();
void showscreen();
// Text mode 3, whichever driver ran.
void ll_exit();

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

extern uint16_t VESA_mode;
extern uint16_t VESA_modeattribs;
extern MODE_INFO_BLOCK mib;

int init_32024016();
int VESA_initmode();
void showscreen_32024016();
int VESA_exitmode();

struct CRTC_PAIR {
    uint8_t index;
    uint8_t value;
};
constexpr int n_crtc_data = 16;
extern const CRTC_PAIR crtc_data[n_crtc_data];

int init_fake1();
void init_3204808();
void init_fakepalette();
void showscreen_fake1();
