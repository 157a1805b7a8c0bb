// The VESA 320x240 hicolor driver: VBE mode 0x136 with its linear frame buffer, which takes
// the RGB 5:6:5 frame unchanged. It also owns the return to text mode.
#include <cstring>

#include "platform/dpmi.h"
#include "render/scene.h"
#include "video/drivers.h"

uint16_t VESA_mode;
uint16_t VESA_modeattribs;
MODE_INFO_BLOCK mib;

namespace {

DPMI_REGS regs;

constexpr uint16_t MODE_320X240_HICOLOR = 0x136;
constexpr uint16_t VBE_OK = 0x004F;
constexpr uint16_t VBE_MODE_INFO = 0x4F01;
constexpr uint16_t VBE_SET_MODE = 0x4F02;
constexpr uint16_t LFB_FLAG = 0x4000;
constexpr uint32_t LFB_MAPPING = 1 << 20;

bool vbe_ok() {
    return (regs.eax & 0xFFFF) == VBE_OK;
}

bool read_mode_info() {
    regs.eax = VBE_MODE_INFO;
    regs.ecx = VESA_mode;
    regs.es = uint16_t(tb_linear >> 4);
    regs.edi = tb_linear & 0xF;
    call_video_bios(&regs);
    if (!vbe_ok()) {
        return false;
    }
    std::memcpy(&mib, tb_ptr, sizeof mib);
    return true;
}

bool map_frame_buffer() {
    uint32_t linear;
    if (dpmi_physical_address_mapping(mib.PhysBasePtr, LFB_MAPPING, &linear) != 0) {
        return false;
    }
    page0_offset = near_ptr(linear);
    return true;
}

bool set_mode() {
    regs.eax = VBE_SET_MODE;
    regs.ebx = VESA_mode | VESA_modeattribs;
    call_video_bios(&regs);
    return vbe_ok();
}

} // namespace

int init_32024016() {
    VESA_mode = MODE_320X240_HICOLOR;
    VESA_modeattribs = LFB_FLAG;
    return VESA_initmode();
}

// A failure leaves what was done so far (mode information, mapping) in place.
int VESA_initmode() {
    if (!read_mode_info() || !map_frame_buffer() || !set_mode()) {
        return -1;
    }
    return 0;
}

// Interrupts stay off for the copy so that no event routine runs halfway through a frame.
void showscreen_32024016() {
    wait_vertical_retrace();
    disable();
    std::memcpy(page0_offset, dblbuffer, sizeof dblbuffer);
    enable();
}

int VESA_exitmode() {
    regs.eax = SET_TEXT_MODE;
    call_video_bios(&regs);
    return 0;
}
