// The platform's devices as the drivers rely on them, headless: memory and DPMI, the VGA
// registers and planes, the video BIOS and VBE, the mouse driver, the keyboard and replay.
#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dpmi.h"
#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"
#include "platform/ports.h"
#include "platform/text_mode.h"

namespace {

// A window in the screen's corner: its shadow darkens the cells beside and below it that are on
// the screen, and nothing past the last column or row (which would be the next row's first
// cells, or memory past the text).
TEST(TextMode, AWindowsShadowStaysOnTheScreen) {
    constexpr size_t SCREEN = 2 * TEXT_COLUMNS * TEXT_ROWS, GUARD = 256;
    std::vector<uint8_t> text(SCREEN + GUARD, 0xAA);
    auto colour = [&](int row, int column) {
        return text[size_t(2 * (row * TEXT_COLUMNS + column) + 1)];
    };
    text_window(text.data(), {18, 60, 23, 77}, " corner ");
    EXPECT_EQ(colour(24, 62), SHADOW);
    EXPECT_EQ(colour(24, 79), SHADOW);
    EXPECT_EQ(text[size_t(2 * (24 * TEXT_COLUMNS + 62))], 0xAA) << "the character is kept";
    EXPECT_EQ(colour(20, 59), 0xAA);
    EXPECT_EQ(colour(19, 60), WINDOW_COLOUR);
    text_window(text.data(), {20, 70, 24, 79}, "");
    EXPECT_EQ(colour(22, 0), 0xAA) << "a shadow past column 79 wrapped into the next row";
    EXPECT_EQ(colour(23, 1), 0xAA);
    EXPECT_EQ(std::vector<uint8_t>(text.begin() + SCREEN, text.end()),
              std::vector<uint8_t>(GUARD, 0xAA))
        << "a shadow past row 24 wrote past the text";
}

// The one key bar of the setup and the kiosk: the bottom row in the bar's colour, each key's name
// in the key colour with what it does a column after it, three columns before the next key; the
// row above is left as it was.
TEST(TextMode, AKeyBarNamesEachKeyBesideWhatItDoes) {
    std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS, 0xAA);
    text_key_bar(text.data(), {{"Enter", "Vote"}, {"Tab", "Next"}, {"Esc", "Clear"}});
    const std::string shown = "  Enter Vote   Tab Next   Esc Clear";
    const std::string names = "  KKKKK        KKK        KKK";
    for (int column = 0; column < TEXT_COLUMNS; column++) {
        const uint8_t* cell = &text[size_t(2 * ((TEXT_ROWS - 1) * TEXT_COLUMNS + column))];
        size_t at = size_t(column);
        EXPECT_EQ(cell[0], at < shown.size() ? uint8_t(shown[at]) : ' ') << column;
        EXPECT_EQ(cell[1], at < names.size() && names[at] == 'K' ? BAR_KEY : BAR) << column;
        EXPECT_EQ(cell[-2 * TEXT_COLUMNS + 1], 0xAA) << column;
    }
}

class Platform : public ::testing::Test {
  protected:
    void SetUp() override { pc_reset(); }
};

DPMI_REGS regs_ax(uint16_t ax) {
    DPMI_REGS r{};
    r.eax = ax;
    return r;
}

uint16_t int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    DPMI_REGS r = regs_ax(ax);
    r.ebx = bx;
    r.ecx = cx;
    r.es = uint16_t(transfer_buffer_linear() >> 4);
    r.edi = transfer_buffer_linear() & 15;
    EXPECT_EQ(dpmi_simulate_real_mode_interrupt(0x10, &r), 0);
    return uint16_t(r.eax);
}

// The tweaked driver's way into its planar mode.
void unchained_mode() {
    int10(0x0013);
    outportw(0x3C4, 0x0604);
}

uint8_t* window() {
    return near_ptr(VGA_WINDOW);
}

uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// A real-mode service writes at ES:DI, segment times 16 plus offset: one paragraph lower and
// 16 bytes further on is the same byte, and the program finds it through its near pointer.
TEST_F(Platform, RealModeAddressesMeetNearPointers) {
    uint32_t buffer = transfer_buffer_linear();
    uint8_t* at = near_ptr(buffer);
    std::memset(at - 16, 0xEE, 16 + 256);
    DPMI_REGS r = regs_ax(0x4F01);
    r.ecx = 0x136;
    r.es = uint16_t((buffer >> 4) - 1);
    r.edi = (buffer & 15) + 16;
    ASSERT_EQ(dpmi_simulate_real_mode_interrupt(0x10, &r), 0);
    ASSERT_EQ(uint16_t(r.eax), 0x004F);
    EXPECT_EQ(u16(at + 18), 320);
    EXPECT_EQ(u16(at + 20), 240);
    EXPECT_EQ(at[-1], 0xEE);
}

// The buffer is the run time's 16384 bytes of real-mode memory; a larger request still ends
// below the first block the host hands out.
TEST_F(Platform, TransferBufferLiesBelowEveryDosBlock) {
    EXPECT_EQ(transfer_buffer_size(), 16384u);
    for (uint32_t asked : {16384u, 1u << 20}) {
        pc_reset();
        pc_config.transfer_buffer_size = asked;
        uint32_t end = transfer_buffer_linear() + transfer_buffer_size();
        EXPECT_LE(end, 0x100000u) << asked;
        int selector = 0;
        int segment = dpmi_allocate_dos_memory(1, &selector);
        ASSERT_GT(segment, 0);
        EXPECT_GE(uint32_t(segment) * 16, end) << asked;
    }
}

TEST_F(Platform, DosMemoryBlocksDoNotOverlapAndAreReused) {
    int s1 = 0, s2 = 0, s3 = 0;
    int a = dpmi_allocate_dos_memory(9, &s1);
    int b = dpmi_allocate_dos_memory(9, &s2);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(s1, s2);
    EXPECT_GE(uint32_t(a) * 16, transfer_buffer_linear() + transfer_buffer_size());
    EXPECT_GE(std::abs(b - a), 9);
    EXPECT_LE(uint32_t(std::max(a, b) + 9) * 16, VGA_WINDOW);
    EXPECT_EQ(dpmi_free_dos_memory(s1), 0);
    EXPECT_EQ(dpmi_free_dos_memory(s1), -1);
    EXPECT_EQ(dpmi_allocate_dos_memory(9, &s3), a);
    EXPECT_EQ(dpmi_free_dos_memory(12345), -1);
}

TEST_F(Platform, DosMemoryRefusesWhatItCannotGive) {
    int sel = 0;
    EXPECT_EQ(dpmi_allocate_dos_memory(0, &sel), -1);
    EXPECT_EQ(dpmi_allocate_dos_memory(0xFFFF, &sel), -1);
    int blocks = 0;
    while (dpmi_allocate_dos_memory(0x1000, &sel) > 0) {
        blocks++;
    }
    EXPECT_GT(blocks, 4);
    EXPECT_EQ(dpmi_allocate_dos_memory(0x1000, &sel), -1);
}

TEST_F(Platform, FrameBufferMappingReachesTheCardsFrameBuffer) {
    uint32_t linear = 0;
    ASSERT_EQ(dpmi_physical_address_mapping(LFB_PHYSICAL, LFB_SIZE, &linear), 0);
    EXPECT_EQ(near_ptr(linear), vga_lfb());
    EXPECT_EQ(dpmi_physical_address_mapping(0xD0000000, 4096, &linear), -1);
    EXPECT_EQ(dpmi_physical_address_mapping(LFB_PHYSICAL, LFB_SIZE * 2, &linear), -1);
    pc_config.lfb_mapping_fails = true;
    EXPECT_EQ(dpmi_physical_address_mapping(LFB_PHYSICAL, LFB_SIZE, &linear), -1);
}

TEST_F(Platform, OnlyVideoAndMouseInterruptsAreServed) {
    DPMI_REGS r = regs_ax(0x4C00);
    EXPECT_EQ(dpmi_simulate_real_mode_interrupt(0x21, &r), -1);
}

class MapMask : public Platform, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(MapMask, WriteLandsInEveryEnabledPlaneAndOnlyThere) {
    unchained_mode();
    uint8_t mask = GetParam();
    outportw(0x3C4, uint16_t(mask << 8 | 0x02));
    window()[1234] = 0x5A;
    window()[65535] = 0xA5;
    outportw(0x3C4, 0x0002); // the next mask change hands the bytes on
    for (int p = 0; p < 4; p++) {
        bool enabled = mask & (1 << p);
        EXPECT_EQ(vga_plane(p)[1234], enabled ? 0x5A : 0) << "plane " << p;
        EXPECT_EQ(vga_plane(p)[65535], enabled ? 0xA5 : 0) << "plane " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, MapMask,
                         ::testing::Values(0x0, 0x1, 0x2, 0x4, 0x8, 0x3, 0x5, 0xA, 0xE, 0xF));

TEST_F(Platform, PlanesKeepTheirOwnBytesAtOneOffset) {
    unchained_mode();
    for (int p = 0; p < 4; p++) {
        outportw(0x3C4, uint16_t((1 << p) << 8 | 0x02));
        window()[100] = uint8_t(10 + p);
    }
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(vga_plane(p)[100], 10 + p);
        outportw(0x3C4, uint16_t((1 << p) << 8 | 0x02));
        EXPECT_EQ(window()[100], 10 + p); // reads see the selected plane
    }
}

TEST_F(Platform, ChainFourShowsTheWindowAcrossThePlanes) {
    int10(0x0013);
    window()[4 * 10 + 2] = 77;
    EXPECT_EQ(vga_plane(2)[40], 77);
    outportw(0x3C4, 0x0604);
    outportw(0x3C4, 0x0402);
    EXPECT_EQ(window()[40], 77);
}

uint8_t crtc_read(uint8_t index) {
    outportb(0x3D4, index);
    return inportb(0x3D5);
}

// Each write flips the register's bits, so a write that got through always shows (all but
// bit 4, which real cards leave writable in register 7).
TEST_F(Platform, CrtcProtectBitGuardsRegistersZeroToSeven) {
    int10(0x0013);
    ASSERT_TRUE(crtc_read(0x11) & 0x80); // the BIOS leaves the mode protected
    for (uint8_t index : {0x00, 0x01, 0x07, 0x09, 0x12}) {
        uint8_t before = crtc_read(index);
        uint8_t flipped = before ^ 0xEF;
        outportw(0x3D4, uint16_t(flipped << 8 | index));
        EXPECT_EQ(crtc_read(index), index <= 7 ? before : flipped) << int(index);
    }
    outportb(0x3D5, crtc_read(0x11) & 0x7F);
    outportw(0x3D4, 0x1201);
    EXPECT_EQ(crtc_read(0x01), 0x12);
    outportw(0x3D4, 0x8C11); // protection back on
    outportw(0x3D4, 0x3401);
    EXPECT_EQ(crtc_read(0x01), 0x12);
}

TEST_F(Platform, WordWritesPutIndexThenValue) {
    outportw(0x3C4, 0x0902);
    EXPECT_EQ(vga_sequencer(2), 0x09);
    EXPECT_EQ(inportb(0x3C4), 0x02);
    outportb(0x3C2, 0xE3);
    EXPECT_EQ(vga_misc_output(), 0xE3);
    EXPECT_EQ(inportb(0x3CC), 0xE3);
}

TEST_F(Platform, DacAdvancesEveryThreeWrites) {
    outportb(0x3C8, 254);
    const uint8_t values[] = {1, 2, 3, 4, 5, 0xFF, 7, 8, 9};
    for (uint8_t v : values) {
        outportb(0x3C9, v);
    }
    const uint8_t* dac = vga_dac();
    EXPECT_THAT(std::vector<uint8_t>(dac + 254 * 3, dac + 256 * 3),
                ::testing::ElementsAre(1, 2, 3, 4, 5, 0x3F));
    EXPECT_THAT(std::vector<uint8_t>(dac, dac + 3), ::testing::ElementsAre(7, 8, 9));
    outportb(0x3C7, 255);
    EXPECT_EQ(inportb(0x3C9), 4);
    EXPECT_EQ(inportb(0x3C9), 5);
    EXPECT_EQ(inportb(0x3C9), 0x3F);
    EXPECT_EQ(inportb(0x3C9), 7);
}

TEST_F(Platform, ModeSetClearsVideoMemoryUnlessAskedToKeepIt) {
    unchained_mode();
    outportw(0x3C4, 0x0F02);
    window()[5] = 9;
    int10(0x0093); // bit 7 keeps memory
    EXPECT_EQ(vga_plane(1)[5], 9);
    int10(0x0013);
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(vga_plane(p)[5], 0);
    }
    near_ptr(LFB_LINEAR)[10] = 1;
    EXPECT_EQ(int10(0x4F02, 0xC136), 0x004F);
    EXPECT_EQ(vga_lfb()[10], 1);
    EXPECT_EQ(int10(0x4F02, 0x4136), 0x004F);
    EXPECT_EQ(vga_lfb()[10], 0);
    near_ptr(TEXT_MEMORY)[0] = 'x';
    int10(0x0003);
    EXPECT_EQ(vga_mode(), 3);
    EXPECT_EQ(vga_text()[0], ' ');
    EXPECT_EQ(vga_text()[1], 0x07);
}

TEST_F(Platform, VbeDescribesMode136) {
    uint8_t* mib = near_ptr(transfer_buffer_linear());
    std::memset(mib, 0xEE, 256);
    ASSERT_EQ(int10(0x4F01, 0, 0x136), 0x004F);
    EXPECT_TRUE(u16(mib) & 0x80); // linear frame buffer
    EXPECT_TRUE(u16(mib) & 0x01);
    EXPECT_EQ(u16(mib + 16), 640);
    EXPECT_EQ(u16(mib + 18), 320);
    EXPECT_EQ(u16(mib + 20), 240);
    EXPECT_EQ(mib[25], 16);
    EXPECT_THAT(std::vector<uint8_t>(mib + 31, mib + 37),
                ::testing::ElementsAre(5, 11, 6, 5, 5, 0));
    EXPECT_EQ(mib[255], 0);
}

TEST_F(Platform, VbeSetsMode136AndRefusesOtherModes) {
    EXPECT_NE(int10(0x4F01, 0, 0x101), 0x004F);
    EXPECT_NE(int10(0x4F02, 0x4101), 0x004F);
    EXPECT_NE(int10(0x4F01, 0, 0x4136), 0x004F); // mode information takes the bare number
    EXPECT_NE(int10(0x4F02, 0x0136), 0x004F);    // no bank windows: only with the LFB flag
    EXPECT_EQ(vga_mode(), 3);
    EXPECT_EQ(int10(0x4F02, 0x4136), 0x004F);
    EXPECT_EQ(vga_mode(), 0x136);
}

TEST_F(Platform, VgaOnlyCardAnswersNoVbe) {
    pc_config.vbe_136 = false;
    EXPECT_NE(int10(0x4F01, 0, 0x136), 0x004F);
    EXPECT_NE(int10(0x4F02, 0x4136), 0x004F);
    EXPECT_EQ(vga_mode(), 3);
}

TEST_F(Platform, FailingModeSetLeavesTheMode) {
    pc_config.vbe_set_mode_fails = true;
    EXPECT_EQ(int10(0x4F01, 0, 0x136), 0x004F);
    EXPECT_NE(int10(0x4F02, 0x4136), 0x004F);
    EXPECT_EQ(vga_mode(), 3);
}

TEST_F(Platform, RetraceWaitSeesANewRetrace) {
    uint64_t before = vga_retrace_count();
    for (int frame = 0; frame < 3; frame++) {
        while (inportb(0x3DA) & 8) {
        }
        while (!(inportb(0x3DA) & 8)) {
        }
    }
    EXPECT_EQ(vga_retrace_count(), before + 3);
}

// The mouse event routine as the mouse subsystem installs it: a native escape at seg:0.
struct CALL {
    uint16_t ax, bx, cx, dx, si, di, cs, ip;
};
std::vector<CALL> calls;

void record_call(DPMI_REGS* r) {
    calls.push_back({uint16_t(r->eax), uint16_t(r->ebx), uint16_t(r->ecx), uint16_t(r->edx),
                     uint16_t(r->esi), uint16_t(r->edi), r->cs, r->ip});
}

// Interrupt 33h with the event routine's address in ES:DX, as function 0Ch takes it.
DPMI_REGS call33(uint16_t ax, int segment, uint16_t cx = 0) {
    DPMI_REGS r = regs_ax(ax);
    r.ecx = cx;
    r.es = uint16_t(segment);
    r.edx = 0;
    EXPECT_EQ(dpmi_simulate_real_mode_interrupt(0x33, &r), 0);
    return r;
}

// record_call's code in conventional memory, as the mouse subsystem puts its routine there:
// the native escape at segment:0. Returns the segment; `calls` starts empty.
int place_recording_routine() {
    calls.clear();
    int selector = 0;
    int segment = dpmi_allocate_dos_memory(9, &selector);
    EXPECT_GT(segment, 0);
    const uint8_t image[] = {NATIVE_ESCAPE_0, NATIVE_ESCAPE_1, 0x34, 0x12, 0xCB};
    std::memcpy(near_ptr(uint32_t(segment) << 4), image, sizeof image);
    dpmi_set_native_routine(0x1234, record_call);
    return segment;
}

// The recording routine, called for the events in mask.
int install_recording_routine(uint16_t mask) {
    int segment = place_recording_routine();
    call33(0x000C, segment, mask);
    return segment;
}

class MouseDriver : public Platform {
  protected:
    void SetUp() override {
        Platform::SetUp();
        segment = place_recording_routine();
    }
    uint16_t call33(uint16_t ax, uint16_t cx = 0) {
        DPMI_REGS r = ::call33(ax, segment, cx);
        last_bx = uint16_t(r.ebx);
        return uint16_t(r.eax);
    }
    void install(uint16_t mask) {
        ASSERT_EQ(call33(0x0000), 0xFFFF);
        call33(0x000C, mask);
    }
    int segment = 0;
    uint16_t last_bx = 0;
};

TEST_F(MouseDriver, ResetReportsADriverWithThreeButtons) {
    EXPECT_EQ(call33(0x0000), 0xFFFF);
    EXPECT_EQ(last_bx, 3);
}

TEST_F(MouseDriver, NoDriverLeavesTheRegisters) {
    pc_config.mouse = false;
    EXPECT_EQ(call33(0x0000), 0);
}

TEST_F(MouseDriver, MoveCallsTheRoutineWithThePositionAsMickeys) {
    install(0x3F);
    mouse_driver_move(-5, 300);
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ax, 0x01);
    EXPECT_EQ(calls[0].si, uint16_t(-5));
    EXPECT_EQ(calls[0].di, 300);
    EXPECT_EQ(calls[0].cs, segment);
    EXPECT_EQ(calls[0].ip, 0);
    mouse_driver_poll();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(MouseDriver, MovesBetweenPollsAreMerged) {
    install(0x3F);
    mouse_driver_move(10, 20);
    mouse_driver_move(11, 21);
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].si, 11);
    EXPECT_EQ(calls[0].di, 21);
}

TEST_F(MouseDriver, PressAndReleaseTogetherAreSeenOnePollApart) {
    install(0x3F);
    mouse_driver_button(0, true);
    mouse_driver_button(0, false);
    mouse_driver_poll();
    mouse_driver_poll();
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ax, 0x02);
    EXPECT_EQ(calls[0].bx, 1);
    EXPECT_EQ(calls[1].ax, 0x04);
    EXPECT_EQ(calls[1].bx, 0);
}

TEST_F(MouseDriver, ButtonChangesWaitForTheKeyPollPastARetrace) {
    install(0x3F);
    mouse_driver_move(40, 50);
    mouse_driver_button(0, true);
    mouse_driver_button(0, false);
    while (inportb(0x3DA) & 8) {
    }
    while (!(inportb(0x3DA) & 8)) {
    }
    ASSERT_EQ(calls.size(), 1u); // the retrace pump moved the pointer only
    EXPECT_EQ(calls[0].ax, 0x01);
    EXPECT_EQ(calls[0].bx, 0);
    kbhit();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].ax, 0x02);
    EXPECT_EQ(calls[1].bx, 1);
}

struct EVENT_CASE {
    int button;
    bool down;
    uint16_t bit;
};

class EventMask : public MouseDriver, public ::testing::WithParamInterface<EVENT_CASE> {};

TEST_P(EventMask, OnlySelectedEventsReachTheRoutine) {
    EVENT_CASE c = GetParam();
    install(c.bit);
    if (!c.down) {
        mouse_driver_button(c.button, true); // press first, so the release is a change
        mouse_driver_poll();
        EXPECT_TRUE(calls.empty());
    }
    mouse_driver_button(c.button, c.down);
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ax, c.bit);
    install(uint16_t(0x7F & ~c.bit));
    calls.clear();
    mouse_driver_button(c.button, !c.down);
    mouse_driver_button(c.button, c.down);
    mouse_driver_poll();
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 1u); // the opposite change only
    EXPECT_EQ(calls[0].ax & c.bit, 0);
}

INSTANTIATE_TEST_SUITE_P(Buttons, EventMask,
                         ::testing::Values(EVENT_CASE{0, true, 0x02}, EVENT_CASE{0, false, 0x04},
                                           EVENT_CASE{1, true, 0x08}, EVENT_CASE{1, false, 0x10},
                                           EVENT_CASE{2, true, 0x20}, EVENT_CASE{2, false, 0x40}));

TEST_F(MouseDriver, MiddleReleaseOutsideTheMaskShowsOnlyInLaterButtonStates) {
    install(0x3F);
    mouse_driver_button(2, true);
    mouse_driver_poll();
    mouse_driver_button(2, false);
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bx, 4);
    mouse_driver_move(3, 4);
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].bx, 0);
}

TEST_F(MouseDriver, NothingWhileInterruptsAreDisabled) {
    install(0x3F);
    disable();
    mouse_driver_move(7, 8);
    mouse_driver_poll();
    EXPECT_TRUE(calls.empty());
    enable();
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].si, 7);
}

TEST_F(MouseDriver, ResetEndsTheCalls) {
    install(0x3F);
    call33(0x0000);
    mouse_driver_move(1, 1);
    mouse_driver_poll();
    EXPECT_TRUE(calls.empty());
}

TEST_F(MouseDriver, FarCallsNeedTheEscapeAndAKnownRoutine) {
    DPMI_REGS r{};
    EXPECT_EQ(dpmi_call_far(uint16_t(segment), 0, &r), 0);
    EXPECT_EQ(dpmi_call_far(uint16_t(segment), 1, &r), -1);
    near_ptr(uint32_t(segment) << 4)[2] = 0x99;
    EXPECT_EQ(dpmi_call_far(uint16_t(segment), 0, &r), -1);
}

struct KEY_CASE {
    SDL_Keycode key;
    uint16_t mod;
    int code;
};

class KeyTable : public ::testing::TestWithParam<KEY_CASE> {};

TEST_P(KeyTable, KeysWithoutTextGiveBiosCodes) {
    EXPECT_EQ(bios_key_code(GetParam().key, GetParam().mod), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        KEY_CASE{SDLK_ESCAPE, 0, 27}, KEY_CASE{SDLK_RETURN, 0, 13}, KEY_CASE{SDLK_KP_ENTER, 0, 13},
        KEY_CASE{SDLK_BACKSPACE, 0, 8}, KEY_CASE{SDLK_TAB, 0, 9},
        KEY_CASE{SDLK_TAB, KMOD_LSHIFT, 256 + 0x0F}, KEY_CASE{SDLK_F1, 0, 315},
        KEY_CASE{SDLK_F5, 0, 319}, KEY_CASE{SDLK_F10, 0, 324}, KEY_CASE{SDLK_F11, 0, 389},
        KEY_CASE{SDLK_F12, 0, 390}, KEY_CASE{SDLK_UP, 0, 328}, KEY_CASE{SDLK_DOWN, 0, 336},
        KEY_CASE{SDLK_LEFT, 0, 331}, KEY_CASE{SDLK_RIGHT, 0, 333}, KEY_CASE{SDLK_HOME, 0, 327},
        KEY_CASE{SDLK_END, 0, 335}, KEY_CASE{SDLK_PAGEUP, 0, 329}, KEY_CASE{SDLK_PAGEDOWN, 0, 337},
        KEY_CASE{SDLK_INSERT, 0, 338}, KEY_CASE{SDLK_DELETE, 0, 339}, KEY_CASE{SDLK_KP_0, 0, '0'},
        KEY_CASE{SDLK_KP_7, KMOD_NUM, '7'}, KEY_CASE{SDLK_KP_9, 0, '9'},
        KEY_CASE{SDLK_KP_PLUS, 0, '+'}, KEY_CASE{SDLK_a, KMOD_LCTRL, 1},
        KEY_CASE{SDLK_z, KMOD_RCTRL, 26}, KEY_CASE{SDLK_a, 0, 0}, KEY_CASE{SDLK_a, KMOD_SHIFT, 0},
        KEY_CASE{SDLK_5, 0, 0}, KEY_CASE{SDLK_LSHIFT, 0, 0}));

// The window's events on the headless display: each key press gives exactly one code.
class PoweredPlatform : public Platform {
  protected:
    void SetUp() override {
        unsetenv("QUELP_INPUT");
        unsetenv("QUELP_FRAMES");
        Platform::SetUp();
        ASSERT_TRUE(pc_power_on());
        pc_pump();
        while (kbhit()) {
            getkey();
        }
    }
    void TearDown() override { pc_power_off(); }
    static void key(SDL_Keycode sym, uint16_t mod, const char* text = nullptr) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
        if (text) {
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            std::snprintf(t.text.text, sizeof t.text.text, "%s", text);
            SDL_PushEvent(&t);
        }
    }
    static std::vector<int> keys() {
        pc_pump();
        std::vector<int> codes;
        while (kbhit()) {
            codes.push_back(getkey());
        }
        return codes;
    }
};

TEST_F(PoweredPlatform, EachKeyPressGivesOneCode) {
    key(SDLK_a, 0, "a");
    key(SDLK_a, KMOD_LSHIFT, "A");
    key(SDLK_KP_5, KMOD_NUM, "5");
    key(SDLK_KP_5, 0);
    key(SDLK_a, KMOD_LCTRL);
    key(SDLK_RETURN, 0);
    key(SDLK_F1, 0);
    key(SDLK_4, KMOD_LSHIFT, "$");
    key(SDLK_UNKNOWN, 0, "\xC3\xA4"); // a key that only types text: a umlaut
    EXPECT_THAT(keys(), ::testing::ElementsAre('a', 'A', '5', '5', 1, 13, KEY_F1, '$', 0x84));
}

TEST_F(PoweredPlatform, PlatformKeysNeverReachTheProgram) {
    std::string shot = "quelp-0001.png";
    std::remove(shot.c_str());
    key(SDLK_F11, 0);
    key(SDLK_F11, 0);
    key(SDLK_RETURN, KMOD_LALT);
    key(SDLK_RETURN, KMOD_LALT);
    key(SDLK_F12, 0);
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(access(shot.c_str(), F_OK), 0) << "F12 wrote no " << shot;
    std::remove(shot.c_str());
}

// Without a display SDL would pick its invisible offscreen driver; nobody could vote there.
TEST_F(Platform, NoDisplayRefusesToPowerOn) {
    const char* saved = std::getenv("SDL_VIDEODRIVER");
    std::string video = saved ? saved : "";
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStderr();
    bool on = pc_power_on();
    std::string err = testing::internal::GetCapturedStderr();
    pc_power_off();
    if (saved) {
        setenv("SDL_VIDEODRIVER", video.c_str(), 1);
    }
    EXPECT_FALSE(on);
    EXPECT_NE(err.find("quelp: cannot open the display"), std::string::npos) << err;
}

// A setting that is no number is refused, not silently taken for the default.
TEST_F(Platform, MalformedScaleRefusesToPowerOn) {
    const struct {
        const char* value;
        bool on;
        int scale;
    } cases[] = {
        {"2", true, 2},  {"16", true, 16}, {"", true, 3},    {"abc", false, 3},
        {"0", false, 3}, {"17", false, 3}, {"2x", false, 3}, {"99999999999999999999", false, 3}};
    for (const auto& c : cases) {
        setenv("QUELP_SCALE", c.value, 1);
        testing::internal::CaptureStderr();
        bool on = pc_power_on();
        std::string err = testing::internal::GetCapturedStderr();
        pc_power_off();
        EXPECT_EQ(on, c.on) << c.value;
        EXPECT_EQ(pc_setting_failed(), !c.on) << c.value;
        EXPECT_EQ(pc_config.scale, c.scale) << c.value;
        if (!c.on) {
            EXPECT_EQ(err, "quelp: QUELP_SCALE=" + std::string(c.value) +
                               ": a whole factor from 1 to 16 expected\n");
        }
    }
    unsetenv("QUELP_SCALE");
}

// The kiosk's --windowed and its full-screen default reach the machine through the session,
// over the environment; without them the environment decides.
TEST_F(Platform, TheSessionsScreenSettingGoesBeforeTheEnvironment) {
    const struct {
        const char* environment;
        std::optional<bool> session;
        bool fullscreen;
    } cases[] = {
        {"1", false, false},       {nullptr, true, true},
        {"1", std::nullopt, true}, {nullptr, std::nullopt, false},
        {"0", true, true},
    };
    for (const auto& c : cases) {
        if (c.environment) {
            setenv("QUELP_FULLSCREEN", c.environment, 1);
        } else {
            unsetenv("QUELP_FULLSCREEN");
        }
        pc_session.fullscreen = c.session;
        pc_reset();
        EXPECT_EQ(pc_config.fullscreen, c.fullscreen) << (c.environment ? c.environment : "unset");
    }
    unsetenv("QUELP_FULLSCREEN");
    pc_session = PC_SESSION{};
}

TEST_F(PoweredPlatform, ClosingTheWindowRequestsQuit) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_FALSE(pc_quit_requested());
    pc_pump();
    EXPECT_TRUE(pc_quit_requested());
    EXPECT_EQ(getkey(), KEY_QUIT);
}

// Rebooting between visitors: what the last one left is gone, while the window stays open,
// showing the new machine's pictures and taking input.
TEST_F(PoweredPlatform, ResetWhilePoweredOnBootsAfreshBehindTheOpenWindow) {
    int first = install_recording_routine(0x3F);
    ASSERT_EQ(int10(0x4F02, 0x4136), 0x004F);
    disable();
    keyboard_push('x');
    quit_request_for(QUIT_IDLE);

    pc_reset();
    EXPECT_EQ(vga_mode(), 3);
    EXPECT_EQ(vga_text()[0], ' ');
    EXPECT_FALSE(pc_quit_requested()); // idle asked the visit to end, not the machine
    mouse_driver_move(5, 6);
    pc_pump();
    EXPECT_TRUE(calls.empty());                        // the old routine is forgotten
    EXPECT_EQ(install_recording_routine(0x3F), first); // conventional memory is free again
    mouse_driver_move(7, 8);
    pc_pump();
    ASSERT_EQ(calls.size(), 1u); // interrupts are enabled again
    EXPECT_EQ(calls[0].si, 7);

    uint64_t shown = vga_frames_shown();
    near_ptr(TEXT_MEMORY)[0] = 'A';
    key(SDLK_b, 0, "b");
    EXPECT_THAT(keys(), ::testing::ElementsAre('b')); // the key typed before the reset is gone
    EXPECT_GT(vga_frames_shown(), shown);
}

// The machine says why it was asked to quit: the weightiest reason wins, and the reasons from
// outside the program outlast a reboot behind the open window, while idle's does not.
TEST_F(PoweredPlatform, QuitReasonsAreToldAndOutsideOnesOutlastAReboot) {
    EXPECT_EQ(pc_quit_reason(), QUIT_NONE);
    quit_request_for(QUIT_IDLE);
    EXPECT_EQ(pc_quit_reason(), QUIT_IDLE);
    EXPECT_EQ(getkey(), KEY_QUIT);
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    pc_pump();
    EXPECT_EQ(pc_quit_reason(), QUIT_WINDOW);
    std::raise(SIGTERM);
    EXPECT_EQ(pc_quit_reason(), QUIT_SIGNAL);
    key(SDLK_END, KMOD_LCTRL | KMOD_LALT);
    pc_pump();
    EXPECT_EQ(pc_quit_reason(), QUIT_ORGANISER);
    pc_reset();
    EXPECT_EQ(pc_quit_reason(), QUIT_ORGANISER);
    pc_power_off();
    pc_reset();
    EXPECT_EQ(pc_quit_reason(), QUIT_NONE);
}

// Where the organisers' code is asked, Ctrl+Alt+End asks the program that runs to end, as idle
// does: a reboot forgets it and so does the answer between programs, while a signal still
// outweighs it.
TEST_F(PoweredPlatform, TheOrganisersKeysAskWhereACodeIsAsked) {
    pc_session.organiser_asks = true;
    key(SDLK_END, KMOD_LCTRL | KMOD_LALT);
    pc_pump();
    EXPECT_EQ(pc_quit_reason(), QUIT_ASKED);
    EXPECT_EQ(getkey(), KEY_QUIT);
    pc_reset();
    EXPECT_FALSE(pc_quit_requested());
    key(SDLK_END, KMOD_RCTRL | KMOD_RALT);
    pc_pump();
    EXPECT_EQ(pc_quit_reason(), QUIT_ASKED);
    pc_quit_answered();
    EXPECT_FALSE(pc_quit_requested());
    keyboard_push('x');
    EXPECT_EQ(getkey(), 'x');
    key(SDLK_END, KMOD_LCTRL | KMOD_LALT);
    std::raise(SIGTERM);
    pc_pump();
    EXPECT_EQ(pc_quit_reason(), QUIT_SIGNAL);
    pc_quit_answered();
    EXPECT_EQ(pc_quit_reason(), QUIT_SIGNAL);
}

// End alone, or with one of the two modifiers, is a key like any other.
TEST_F(PoweredPlatform, OnlyCtrlAltEndIsTheOrganisersQuit) {
    key(SDLK_END, 0);
    key(SDLK_END, KMOD_LCTRL);
    key(SDLK_END, KMOD_RALT);
    EXPECT_THAT(keys(), ::testing::ElementsAre(KEY_END, KEY_END, KEY_END));
    EXPECT_FALSE(pc_quit_requested());
    key(SDLK_END, KMOD_RCTRL | KMOD_RALT);
    pc_pump();
    EXPECT_EQ(pc_quit_reason(), QUIT_ORGANISER);
}

// After that long without input the machine asks to quit, for idleness; a key typed meanwhile
// counts as input and the buffer keeps it.
TEST_F(PoweredPlatform, IdleAsksToQuitAfterItsTimeWithoutInput) {
    pc_session.idle_quit_ms = 30;
    keyboard_push('k');
    EXPECT_EQ(getkey(), 'k');
    EXPECT_EQ(getkey(), KEY_QUIT);
    EXPECT_EQ(pc_quit_reason(), QUIT_IDLE);
    pc_reset();
    EXPECT_FALSE(pc_quit_requested());
    EXPECT_EQ(pc_session.idle_quit_ms, 30); // a reboot keeps the session's settings
    pc_session.idle_quit_ms = 0;
    for (int i = 0; i < 10; i++) {
        kbhit();
    }
    EXPECT_FALSE(pc_quit_requested());
}

// The kiosk's last moment for a visit: at that time of the real clock the machine asks to quit
// as idle does, input or not; a time long past asks at once, none never.
TEST_F(PoweredPlatform, AQuitTimeAsksToQuitWhenTheClockReachesIt) {
    using namespace std::chrono;
    auto now_ms = [] {
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    std::atomic<int64_t> at = now_ms() + 100;
    pc_session.quit_at_unix_ms = &at;
    EXPECT_EQ(getkey(), KEY_QUIT);
    EXPECT_GE(now_ms(), at) << "not before its time";
    EXPECT_EQ(pc_quit_reason(), QUIT_IDLE);
    pc_reset();
    at = 1;
    kbhit();
    EXPECT_EQ(pc_quit_reason(), QUIT_IDLE);
    pc_reset();
    at = 0;
    for (int i = 0; i < 10; i++) {
        kbhit();
    }
    EXPECT_FALSE(pc_quit_requested());
    pc_session.quit_at_unix_ms = nullptr;
}

// The clock stands still from a reboot until the first look at the keyboard, and counts a
// long time between two looks as exactly a quarter of a second, however long it was.
TEST_F(Platform, TheMachinesClockRunsOnlyWhileTheProgramLooks) {
    int64_t booted = pc_clock_ms();
    usleep(30000);
    EXPECT_EQ(pc_clock_ms(), booted);
    kbhit();
    int64_t looking = pc_clock_ms();
    auto long_gap = [] { // slept whole, even through a signal
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    long_gap();
    kbhit();
    int64_t later = pc_clock_ms();
    EXPECT_GE(later - looking, 250) << "the look counted the gap";
    long_gap();
    int64_t after_gap = pc_clock_ms();
    EXPECT_EQ(after_gap - later, 250) << "a gap however long counts a quarter of a second";
    pc_reset();
    int64_t rebooted = pc_clock_ms();
    EXPECT_GE(rebooted, after_gap);
    usleep(30000);
    EXPECT_EQ(pc_clock_ms(), rebooted);
}

SDL_Window* the_window() {
    for (Uint32 id = 1; id < 100; id++) {
        if (SDL_Window* w = SDL_GetWindowFromID(id)) {
            return w;
        }
    }
    return nullptr;
}

// The dummy display is one 1024x768 monitor: factor 3 at most, and only monitor 0.
TEST_F(Platform, ScaleFitsTheMonitorAndOnlyItsMonitorsExist) {
    const struct {
        const char* scale;
        const char* display;
        bool on;
        int width;
        const char* said;
    } cases[] = {
        {"2", "", true, 640, ""},
        {"", "0", true, 960, ""},
        {"5", "", true, 960, "quelp: QUELP_SCALE=5 does not fit the 1024x768 screen: scale 3\n"},
        {"", "1", false, 0, "quelp: QUELP_DISPLAY=1: the display has 1 monitor, 0 to 0\n"},
        {"", "x", false, 0, "quelp: QUELP_DISPLAY=x: a monitor number from 0 expected\n"},
        {"", "-1", false, 0, "quelp: QUELP_DISPLAY=-1: a monitor number from 0 expected\n"},
    };
    for (const auto& c : cases) {
        setenv("QUELP_SCALE", c.scale, 1);
        setenv("QUELP_DISPLAY", c.display, 1);
        testing::internal::CaptureStderr();
        bool on = pc_power_on();
        std::string err = testing::internal::GetCapturedStderr();
        int width = 0;
        if (SDL_Window* w = on ? the_window() : nullptr) {
            SDL_GetWindowSize(w, &width, nullptr);
        }
        pc_power_off();
        EXPECT_EQ(on, c.on) << c.scale << " " << c.display;
        EXPECT_EQ(pc_setting_failed(), !c.on) << c.scale << " " << c.display;
        EXPECT_EQ(width, c.width) << c.scale << " " << c.display;
        EXPECT_EQ(err, c.said) << c.scale << " " << c.display;
    }
    unsetenv("QUELP_SCALE");
    unsetenv("QUELP_DISPLAY");
}

// The window shows every hicolor frame exactly, at the window's factor, whatever part of it
// changed since the frame before: single pixels at block edges, a whole row, the last column,
// every pixel, nothing; and all of it again after the window was exposed. A frame is counted
// as shown only when it changed.
TEST_F(PoweredPlatform, TheWindowShowsEveryHicolorFrameWhateverChanged) {
    SDL_Window* window = the_window();
    ASSERT_NE(window, nullptr);
    vga_set_mode(MODE_136, false);
    auto* lfb = reinterpret_cast<uint16_t*>(memory_host(LFB_LINEAR));
    uint32_t seed = 1;
    auto noise = [&] { return uint16_t((seed = seed * 1103515245 + 12345) >> 16); };
    struct CHANGE {
        const char* what;
        std::function<void()> make;
        bool a_new_frame;
    };
    const std::vector<CHANGE> changes = {
        {"every pixel", [&] { std::generate(lfb, lfb + FRAME_WIDTH * FRAME_HEIGHT, noise); }, true},
        {"block edges",
         [&] {
             for (int x : {0, 7, 8, 15, 16, 31, 32, 160, 303, 304, 319}) {
                 lfb[17 * FRAME_WIDTH + x] ^= 0xFFFF;
             }
         },
         true},
        {"one row", [&] { std::fill_n(lfb + 239 * FRAME_WIDTH, FRAME_WIDTH, noise()); }, true},
        {"the last column",
         [&] {
             for (int y = 0; y < FRAME_HEIGHT; y++) {
                 lfb[y * FRAME_WIDTH + 319] = noise();
             }
         },
         true},
        {"nothing", [] {}, false},
        {"exposed",
         [] {
             SDL_Event e{};
             e.type = SDL_WINDOWEVENT;
             e.window.event = SDL_WINDOWEVENT_EXPOSED;
             SDL_PushEvent(&e);
         },
         false},
        {"a pixel after the exposure", [&] { lfb[120 * FRAME_WIDTH + 160] ^= 0x0821; }, true},
    };
    for (const auto& [what, change, a_new_frame] : changes) {
        change();
        uint64_t shown = vga_frames_shown();
        pc_pump();
        EXPECT_EQ(vga_frames_shown() - shown, a_new_frame ? 1u : 0u) << what;
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        ASSERT_NE(surface, nullptr);
        DISPLAY_RECT r = display_frame_rect(surface->w, surface->h);
        int scale = r.w / FRAME_WIDTH;
        int wrong = 0;
        for (int y = 0; y < r.h; y++) {
            auto* row =
                reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                                  size_t(r.y + y) * surface->pitch) +
                r.x;
            for (int x = 0; x < r.w; x++) {
                uint32_t want = hicolor_rgb(lfb[(y / scale) * FRAME_WIDTH + x / scale]);
                wrong += (row[x] & 0xFFFFFF) != want;
            }
        }
        EXPECT_EQ(wrong, 0) << what;
    }
}

// A program waiting for a key runs nothing between the key read's pumps but its mouse
// routine: what the routine draws there is shown by the next pump.
uint16_t* routine_draws_at = nullptr;
void drawing_routine(DPMI_REGS*) {
    *routine_draws_at ^= 0xFFFF;
}

TEST_F(PoweredPlatform, WhatTheMouseRoutineDrawsDuringAKeyWaitIsShown) {
    SDL_Window* window = the_window();
    ASSERT_NE(window, nullptr);
    vga_set_mode(MODE_136, false);
    auto* lfb = reinterpret_cast<uint16_t*>(memory_host(LFB_LINEAR));
    routine_draws_at = lfb + 100 * FRAME_WIDTH + 200;
    install_recording_routine(0x01);
    dpmi_set_native_routine(0x1234, drawing_routine);
    pc_pump();
    uint64_t shown = vga_frames_shown();
    mouse_driver_move(5, 6);
    pump_after_sleep(); // the routine runs here, after the pump's look
    pump_after_sleep();
    EXPECT_EQ(vga_frames_shown() - shown, 1u);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr);
    DISPLAY_RECT r = display_frame_rect(surface->w, surface->h);
    int scale = r.w / FRAME_WIDTH;
    auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                                  size_t(r.y + 100 * scale) * surface->pitch);
    EXPECT_EQ(row[r.x + 200 * scale] & 0xFFFFFF, hicolor_rgb(*routine_draws_at));
    EXPECT_EQ(*routine_draws_at, 0xFFFF);
}

TEST_F(PoweredPlatform, PointerEventsReachTheDriverInFramePixels) {
    install_recording_routine(0x3F);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 301; // the default window is 960x720: scale 3
    e.button.y = 152;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
    pc_pump();
    pc_pump();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ax, 0x01 | 0x08);
    EXPECT_EQ(calls[0].si, 100);
    EXPECT_EQ(calls[0].di, 50);
    EXPECT_EQ(calls[1].ax, 0x10);
}

TEST(KeyText, CharactersGiveTheirCodePage437Codes) {
    EXPECT_EQ(bios_text_code('a'), 'a');
    EXPECT_EQ(bios_text_code('A'), 'A');
    EXPECT_EQ(bios_text_code('7'), '7');
    EXPECT_EQ(bios_text_code('~'), '~');
    EXPECT_EQ(bios_text_code(0xE4), 0x84); // a umlaut
    EXPECT_EQ(bios_text_code(0xDF), 0xE1); // sharp s
    EXPECT_EQ(bios_text_code(0x7F), 0);
    EXPECT_EQ(bios_text_code(0x4E2D), 0);
}

TEST_F(Platform, KeyBufferKeepsOrderAndQuitWins) {
    EXPECT_EQ(kbhit(), 0);
    keyboard_push('1');
    keyboard_push(KEY_F1);
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(getkey(), '1');
    EXPECT_EQ(getkey(), KEY_F1);
    EXPECT_EQ(kbhit(), 0);
    keyboard_push('2');
    quit_request();
    EXPECT_TRUE(pc_quit_requested());
    EXPECT_EQ(getkey(), KEY_QUIT);
    EXPECT_NE(kbhit(), 0);
    pc_reset();
    EXPECT_FALSE(pc_quit_requested());
}

struct POINT_CASE {
    int ww, wh, wx, wy, fx, fy;
};

class WindowToFrame : public ::testing::TestWithParam<POINT_CASE> {};

TEST_P(WindowToFrame, PointerLandsOnFramePixels) {
    POINT_CASE c = GetParam();
    int fx, fy;
    display_window_to_frame(c.wx, c.wy, c.ww, c.wh, &fx, &fy);
    EXPECT_EQ(fx, c.fx);
    EXPECT_EQ(fy, c.fy);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowToFrame,
    ::testing::Values(POINT_CASE{960, 720, 0, 0, 0, 0}, POINT_CASE{960, 720, 959, 719, 319, 239},
                      POINT_CASE{960, 720, 5, 8, 1, 2}, POINT_CASE{960, 720, -1, -3, -1, -1},
                      POINT_CASE{960, 720, 960, 720, 320, 240}, POINT_CASE{1280, 720, 160, 0, 0, 0},
                      POINT_CASE{1280, 720, 159, 0, -1, 0},
                      POINT_CASE{1000, 1000, 500, 500, 160, 120},
                      POINT_CASE{300, 200, 10, 10, 20, 30}));

TEST(FrameRect, WholeFactorsCentredAndFourToThree) {
    DISPLAY_RECT r = display_frame_rect(1920, 1080);
    EXPECT_EQ(r.w, 1280);
    EXPECT_EQ(r.h, 960);
    EXPECT_EQ(r.x, 320);
    EXPECT_EQ(r.y, 60);
    r = display_frame_rect(960, 720);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.w, 960);
}

TEST_F(Platform, TweakedModeShowsItsLinesThroughTheDac) {
    unchained_mode();
    outportw(0x3D4, 0x0C11); // protection off, as the driver does
    outportw(0x3D4, 0x3E07);
    outportw(0x3D4, 0x4009);
    outportw(0x3D4, 0xDF12);
    outportw(0x3D4, 0x0014);
    outportb(0x3C8, 64 + 63);
    outportb(0x3C9, 0);
    outportb(0x3C9, 63);
    outportb(0x3C9, 0);
    outportw(0x3C4, 0x0202);     // plane 1
    window()[10 * 80 + 1] = 127; // line 10, x = 4 * 1 + 1
    SCREEN_PICTURE p;
    vga_picture(p);
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 480);
    EXPECT_EQ(p.pixels[10 * 320 + 5], 0x00FF00u);
    EXPECT_EQ(p.pixels[10 * 320 + 4], 0u);
    EXPECT_EQ(p.pixels[11 * 320 + 5], 0u);
}

// The driver's way to the frame buffer: PhysBasePtr from the mode information, mapped.
TEST_F(Platform, HicolorModeShowsTheFrameBufferAtPhysBasePtr) {
    ASSERT_EQ(int10(0x4F01, 0, 0x136), 0x004F);
    uint32_t linear = 0;
    uint32_t physical = u32(near_ptr(transfer_buffer_linear()) + 40);
    ASSERT_EQ(dpmi_physical_address_mapping(physical, 640 * 240, &linear), 0);
    ASSERT_EQ(int10(0x4F02, 0x4136), 0x004F);
    uint8_t* lfb = near_ptr(linear);
    lfb[640 * 2 + 6] = 0x00; // pixel (3, 2) = 0xF800
    lfb[640 * 2 + 7] = 0xF8;
    lfb[0] = 0x1F; // pixel (0, 0) = 0x001F
    SCREEN_PICTURE p;
    vga_picture(p);
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 240);
    EXPECT_EQ(p.pixels[2 * 320 + 3], 0xFF0000u);
    EXPECT_EQ(p.pixels[0], 0x0000FFu);
}

TEST_F(Platform, TextModeDrawsCharactersInTheirColours) {
    uint8_t* text = near_ptr(TEXT_MEMORY);
    text[0] = 0xDB; // full block
    text[1] = 0x1E; // yellow on blue
    text[2] = ' ';
    text[3] = 0x1E;
    SCREEN_PICTURE p;
    vga_picture(p);
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    EXPECT_EQ(p.pixels[8 * 640 + 4], 0xFFFF55u);
    EXPECT_EQ(p.pixels[8 * 640 + 12], 0x0000AAu);
    EXPECT_EQ(p.pixels[20 * 640 + 4], 0x000000u); // second row still blank
}

std::string write_script(const std::string& text) {
    // One file a process: the cases run in parallel.
    std::string path =
        ::testing::TempDir() + "platform_replay_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << text;
    return path;
}

// A look at the keyboard as the event pump takes one: the replay's feed, then the mouse
// driver's report. True when the feed delivered an event.
bool look(refresh_clock::time_point now) {
    replay_begin(now);
    bool fed = replay_feed(now);
    mouse_driver_poll();
    return fed;
}

TEST_F(Platform, ReplayFeedsKeysMovesAndButtonsOnTime) {
    std::string path = write_script("# a visit\n"
                                    "0 move 12 34\n"
                                    "0 press left\n"
                                    "5 release left\n"
                                    "10 text 1a\n"
                                    "20 key esc\n"
                                    "30 key 315\n"
                                    "5000 quit\n");
    ASSERT_TRUE(replay_open(path.c_str()));
    install_recording_routine(0x3F);

    using std::chrono::milliseconds;
    auto start = refresh_clock::now();
    EXPECT_FALSE(replay_feed(start + std::chrono::seconds(1))); // no key poll yet
    EXPECT_TRUE(look(start));
    EXPECT_TRUE(look(start));
    EXPECT_FALSE(look(start + milliseconds(4)));
    EXPECT_TRUE(look(start + milliseconds(5)));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].ax, 0x01);
    EXPECT_EQ(calls[0].si, 12);
    EXPECT_EQ(calls[0].di, 34);
    EXPECT_EQ(calls[1].ax, 0x02);
    EXPECT_EQ(calls[2].ax, 0x04);
    for (int key : std::vector<int>{'1', 'a', KEY_ESC, KEY_F1}) {
        EXPECT_TRUE(look(start + milliseconds(30)));
        EXPECT_EQ(getkey(), key);
    }
    EXPECT_FALSE(look(start + milliseconds(4999)));
    EXPECT_FALSE(pc_quit_requested());
    EXPECT_FALSE(replay_feed(start + std::chrono::seconds(6))) << "a feed without a look";
    EXPECT_TRUE(look(start + std::chrono::seconds(6)));
    EXPECT_TRUE(pc_quit_requested());
    replay_close();
}

// A program slower than its script still sees each event at a look of its own: moves do not
// merge, and no key comes before the click that the script gave first.
TEST_F(Platform, ReplayAheadOfTheProgramHandsOverOneEventALook) {
    std::string path = write_script("0 move 10 10\n0 move 20 20\n0 press left\n0 text 7\n");
    ASSERT_TRUE(replay_open(path.c_str()));
    install_recording_routine(0x3F);
    auto start = refresh_clock::now();
    replay_begin(start);
    auto late = start + std::chrono::seconds(10);
    for (int event = 0; event < 3; ++event) {
        EXPECT_TRUE(look(late));
        EXPECT_EQ(kbhit(), 0) << "event " << event;
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].si, 10);
    EXPECT_EQ(calls[1].si, 20);
    EXPECT_EQ(calls[2].ax, 0x02);
    EXPECT_TRUE(look(late));
    EXPECT_EQ(getkey(), '7');
    EXPECT_FALSE(look(late));
    replay_close();
}

// A script saved with CR LF line ends types what the same script with LF types: the CR ends
// the line, it is no key of a text.
TEST_F(Platform, ReplayTakesCrLfForTheLineEnd) {
    std::string path = write_script("0 text 12\r\n"
                                    "# done\r\n"
                                    "10 key esc\r\n");
    ASSERT_TRUE(replay_open(path.c_str()));
    auto start = refresh_clock::now();
    replay_begin(start);
    auto later = start + std::chrono::seconds(1);
    std::vector<int> typed;
    while (look(later)) {
        typed.push_back(getkey());
    }
    EXPECT_EQ(typed, (std::vector<int>{'1', '2', KEY_ESC})) << "no key between the text and Esc";
    replay_close();
}

// A key the program has not read holds the script back: what comes after it waits for a look
// that finds the keyboard empty, so a program that ends on that key (a kiosk's key screen on
// Enter, whose visit starts with a reboot) leaves the rest for whoever looks next.
TEST_F(Platform, ReplayWaitsWhileAKeyIsUnread) {
    std::string path = write_script("0 key enter\n0 move 20 30\n0 text 5\n");
    ASSERT_TRUE(replay_open(path.c_str()));
    install_recording_routine(0x3F);
    auto start = refresh_clock::now();
    replay_begin(start);
    EXPECT_TRUE(look(start));
    EXPECT_FALSE(look(start)) << "fed while Enter was unread";
    EXPECT_FALSE(look(start + std::chrono::seconds(5)));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(getkey(), KEY_ENTER);
    EXPECT_TRUE(look(start));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].si, 20);
    EXPECT_TRUE(look(start));
    EXPECT_FALSE(look(start)) << "fed while 5 was unread";
    EXPECT_EQ(getkey(), '5');
    replay_close();
}

struct BAD_SCRIPT {
    const char* text;
    const char* message;
};

class BadReplay : public Platform, public ::testing::WithParamInterface<BAD_SCRIPT> {};

TEST_P(BadReplay, NamesTheFileAndLine) {
    std::string path = write_script(GetParam().text);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(replay_open(path.c_str()));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr(path + ":" + GetParam().message));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(replay_active());
}

INSTANTIATE_TEST_SUITE_P(Scripts, BadReplay,
                         ::testing::Values(BAD_SCRIPT{"0 key esc\nx key esc\n", "2:"},
                                           BAD_SCRIPT{"# c\n\n10 jump\n", "3:"},
                                           BAD_SCRIPT{"10 key esc\n5 key esc\n", "2:"},
                                           BAD_SCRIPT{"0 move 1\n", "1:"},
                                           BAD_SCRIPT{"0 press thumb\n", "1:"},
                                           BAD_SCRIPT{"0 key nokey\n", "1:"},
                                           BAD_SCRIPT{"0 quit now\n", "1:"},
                                           BAD_SCRIPT{"0 key esc\n9 move 65699 61\n",
                                                      "2: move: positions from -32768 to 32767"},
                                           BAD_SCRIPT{"0 move 5 -32769\n", "1: move: positions"}));

// The driver's registers carry positions from -32768 to 32767, each exactly.
TEST_F(Platform, ReplayMovesReachAsFarAsTheDriverCarries) {
    std::string path = write_script("0 move -32768 32767\n");
    ASSERT_TRUE(replay_open(path.c_str()));
    install_recording_routine(0x3F);
    auto start = refresh_clock::now();
    replay_begin(start);
    replay_feed(start);
    mouse_driver_poll();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(int16_t(calls[0].si), -32768);
    EXPECT_EQ(int16_t(calls[0].di), 32767);
    replay_close();
}

TEST_F(Platform, UnreadableReplayScriptIsNamed) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(replay_open("/nonexistent/script.txt"));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("/nonexistent/script.txt"));
}

// Only a regular file holds a script: a folder is no empty one, and a FIFO is refused at once
// instead of holding the start-up until something writes to it.
TEST_F(Platform, ReplayScriptThatIsNoFileIsRefusedAtOnce) {
    std::string folder = ::testing::TempDir() + "platform_replay_dir_" + std::to_string(getpid());
    std::string fifo = ::testing::TempDir() + "platform_replay_fifo_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::pair<std::string, std::string> cases[] = {{folder, "Is a directory"},
                                                         {fifo, "not a regular file"}};
    for (const auto& [path, reason] : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(replay_open(path.c_str()));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "quelp: cannot read the input script " + path + ": " + reason + "\n");
        EXPECT_FALSE(replay_active());
    }
    rmdir(folder.c_str());
    unlink(fifo.c_str());
}

} // namespace
