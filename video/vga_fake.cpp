// The tweaked-VGA substitute: a planar 320x480 256-colour mode that shows each frame row as a
// red, a green and a blue scan line drawn from three palette ramps. It works on any VGA.
#include "render/scene.h"
#include "video/drivers.h"

const CRTC_PAIR crtc_data[n_crtc_data] = {
    {0x00, 0x5F}, {0x01, 0x4F}, {0x02, 0x50}, {0x03, 0x82}, {0x04, 0x54}, {0x05, 0x80},
    {0x06, 0x0D}, {0x07, 0x3E}, {0x09, 0x40}, {0x10, 0xEA}, {0x11, 0x8C}, {0x12, 0xDF},
    {0x14, 0x00}, {0x15, 0xE7}, {0x16, 0x06}, {0x17, 0xE3},
};

namespace {

DPMI_REGS regs;

constexpr uint8_t SEQ_RESET = 0x00;

constexpr uint8_t UNCHAINED = 0x06;  // memory mode: chain-4 and odd/even off, extended memory
constexpr uint8_t SYNC_RESET = 0x01; // the sequencer held while the clock changes
constexpr uint8_t RUNNING = 0x03;    // and let go again
constexpr uint8_t LINES_480 = 0xE3;  // misc output: 25.175 MHz, both syncs negative

constexpr int LINE_BYTES = 80; // per plane
constexpr int RAMP_ENTRIES = 128;
constexpr int GREEN_BASE = 64;
constexpr int BLUE_BASE = 32;

void sequencer(uint8_t index, uint8_t value) {
    outportw(SEQUENCER_INDEX, index | value << 8);
}

void set_mode_13h() {
    regs.eax = SET_MODE_13H;
    call_video_bios(&regs);
}

// Registers 0 to 7 stay write-protected until this bit is cleared.
void unprotect_crtc() {
    outportb(CRTC_INDEX, CRTC_RETRACE_END);
    uint8_t value = inportb(CRTC_DATA);
    outportb(CRTC_DATA, value & ~CRTC_PROTECT);
}

struct DAC_ENTRY {
    uint8_t r, g, b;
};

// Red ramp in 0..31, blue in 32..63, green in 64..127, matching the pixel split below.
DAC_ENTRY ramp_entry(int i) {
    if (i < BLUE_BASE) {
        return {uint8_t(2 * i), 0, 0};
    }
    if (i < GREEN_BASE) {
        return {0, 0, uint8_t(2 * (i - BLUE_BASE))};
    }
    return {0, uint8_t(i - GREEN_BASE), 0};
}

uint8_t red_index(uint16_t v) {
    return uint8_t(v >> 11);
}
uint8_t green_index(uint16_t v) {
    return uint8_t(GREEN_BASE + ((v >> 5) & 63));
}
uint8_t blue_index(uint16_t v) {
    return uint8_t(BLUE_BASE + (v & 31));
}

// Frame row r becomes three lines starting at line, in the plane that holds columns p mod 4:
// each step takes columns 8i + p and 8i + 4 + p, which sit side by side in that plane.
void split_row(const uint16_t* row, uint8_t* line, int p) {
    for (int i = 0; i < SCREEN_W / 8; ++i) {
        uint16_t a = row[8 * i + p];
        uint16_t b = row[8 * i + 4 + p];
        line[2 * i] = red_index(a);
        line[2 * i + 1] = red_index(b);
        line[LINE_BYTES + 2 * i] = green_index(a);
        line[LINE_BYTES + 2 * i + 1] = green_index(b);
        line[2 * LINE_BYTES + 2 * i] = blue_index(a);
        line[2 * LINE_BYTES + 2 * i + 1] = blue_index(b);
    }
}

// 480 lines hold 160 rows of three lines: of each three frame rows the third is left out.
void write_plane(int p) {
    for (int j = 0; j < SCREEN_H / 3; ++j) {
        for (int s = 0; s < 2; ++s) {
            const uint16_t* row = dblbuffer + (3 * j + s) * SCREEN_W;
            split_row(row, page0_offset + (6 * j + 3 * s) * LINE_BYTES, p);
        }
    }
}

} // namespace

int init_fake1() {
    init_3204808();
    init_fakepalette();
    return 0;
}

// Mode 13h first, for its palette and its 80-byte row offset, then unchained to 480 lines.
void init_3204808() {
    set_mode_13h();
    page0_offset = near_ptr(VGA_WINDOW);
    sequencer(SEQ_MEMORY_MODE, UNCHAINED);
    sequencer(SEQ_RESET, SYNC_RESET);
    outportb(MISC_OUTPUT, LINES_480);
    sequencer(SEQ_RESET, RUNNING);
    unprotect_crtc();
    for (const CRTC_PAIR& pair : crtc_data) {
        outportw(CRTC_INDEX, pair.index | pair.value << 8);
    }
}

void init_fakepalette() {
    outportb(DAC_WRITE_INDEX, 0);
    for (int i = 0; i < RAMP_ENTRIES; ++i) {
        DAC_ENTRY e = ramp_entry(i);
        outportb(DAC_DATA, e.r);
        outportb(DAC_DATA, e.g);
        outportb(DAC_DATA, e.b);
    }
}

// Plane-major, so the map mask changes four times a frame rather than per pixel.
void showscreen_fake1() {
    wait_vertical_retrace();
    for (int p = 0; p < 4; ++p) {
        sequencer(SEQ_MAP_MASK, uint8_t(1 << p));
        write_plane(p);
    }
}
