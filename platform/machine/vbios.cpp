// The video BIOS behind interrupt 10h: mode set and query, and the VESA BIOS Extensions for
// the one hicolor mode the card has, 0x136 (320x240, RGB 5:6:5, linear frame buffer).
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"

namespace {

constexpr uint16_t VBE_OK = 0x004F;
constexpr uint16_t VBE_FAILED = 0x014F;

uint16_t ax_of(const DPMI_REGS* r) {
    return uint16_t(r->eax);
}

void set_ax(DPMI_REGS* r, uint16_t value) {
    r->eax = (r->eax & 0xFFFF0000u) | value;
}

void set_bx(DPMI_REGS* r, uint16_t value) {
    r->ebx = (r->ebx & 0xFFFF0000u) | value;
}

void put16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
    put16(at, uint16_t(v));
    put16(at + 2, uint16_t(v >> 16));
}

// VBE 2.0 ModeInfoBlock: linear frame buffer only, no bank windows.
void fill_mode_info(uint8_t* mib) {
    std::memset(mib, 0, 256);
    // Supported, colour graphics, no windows, linear frame buffer.
    put16(mib + 0, 0x00DB);
    put16(mib + 16, MODE_136_PITCH); // BytesPerScanLine
    put16(mib + 18, FRAME_WIDTH);
    put16(mib + 20, FRAME_HEIGHT);
    mib[22] = 8; // character cell
    mib[23] = 8;
    mib[24] = 1;  // planes
    mib[25] = 16; // bits per pixel
    mib[26] = 1;  // banks
    mib[27] = 6;  // direct colour
    // The image pages that fit the frame buffer besides the first.
    mib[29] = LFB_SIZE / (MODE_136_PITCH * FRAME_HEIGHT) - 1;
    mib[30] = 1;
    const uint8_t masks[] = {5, 11, 6, 5, 5, 0, 0, 0};
    std::memcpy(mib + 31, masks, sizeof masks);
    put32(mib + 40, LFB_PHYSICAL);
}

uint16_t vbe_mode_info(DPMI_REGS* r) {
    if (uint16_t(r->ecx) != MODE_136) { // a mode number, no set-mode flags
        return VBE_FAILED;
    }
    fill_mode_info(memory_host((uint32_t(r->es) << 4) + uint16_t(r->edi)));
    return VBE_OK;
}

uint16_t vbe_set_mode(DPMI_REGS* r) {
    uint16_t bx = uint16_t(r->ebx);
    int mode = bx & 0x1FF;
    bool keep = bx & 0x8000;
    if (pc_config.vbe_set_mode_fails) {
        return VBE_FAILED;
    }
    if (mode != MODE_136 && mode != 0x03 && mode != 0x13) {
        return VBE_FAILED;
    }
    // The card has no bank windows: its hicolor mode exists only with the linear frame buffer.
    if (mode == MODE_136 && !(bx & 0x4000)) {
        return VBE_FAILED;
    }
    vga_set_mode(mode, keep);
    return VBE_OK;
}

void vbe(DPMI_REGS* r) {
    // A plain VGA BIOS does not know these functions and leaves AX alone.
    if (!pc_config.vbe_136) {
        return;
    }
    switch (ax_of(r)) {
    case 0x4F01:
        set_ax(r, vbe_mode_info(r));
        break;
    case 0x4F02:
        set_ax(r, vbe_set_mode(r));
        break;
    case 0x4F03:
        set_bx(r, uint16_t(vga_mode()));
        set_ax(r, VBE_OK);
        break;
    default:
        set_ax(r, VBE_FAILED);
        break;
    }
}

void set_bios_mode(DPMI_REGS* r) {
    int mode = ax_of(r) & 0x7F;
    if (mode == 0x03 || mode == 0x13) {
        vga_set_mode(mode, ax_of(r) & 0x80);
    }
}

void get_bios_mode(DPMI_REGS* r) {
    int mode = vga_mode();
    uint8_t columns = mode == 0x03 ? 80 : 40;
    set_ax(r, uint16_t(columns << 8 | (mode & 0xFF)));
    set_bx(r, uint16_t(r->ebx & 0x00FF));
}

} // namespace

int video_bios(DPMI_REGS* r) {
    switch (ax_of(r) >> 8) {
    case 0x00:
        set_bios_mode(r);
        break;
    case 0x0F:
        get_bios_mode(r);
        break;
    case 0x4F:
        vbe(r);
        break;
    default:
        break;
    }
    return 0;
}
