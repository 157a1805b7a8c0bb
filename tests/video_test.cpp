// The display drivers against the emulated card: what reaches video memory and the DAC, which
// driver the search picks on which card, and the text mode at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dpmi.h"
#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"
#include "render/scene.h"
#include "video/drivers.h"

namespace {

enum class CARD { VBE, NO_MODE_136, SET_MODE_FAILS, MAPPING_FAILS };

// The platform reads its settings at reset, so the card is configured afterwards.
void power_up(CARD card, uint32_t transfer_buffer = 16384) {
    pc_reset();
    pc_config.vbe_136 = card != CARD::NO_MODE_136;
    pc_config.vbe_set_mode_fails = card == CARD::SET_MODE_FAILS;
    pc_config.lfb_mapping_fails = card == CARD::MAPPING_FAILS;
    pc_config.transfer_buffer_size = transfer_buffer;
    nearptr_enable();
    _showscreen = nullptr;
}

// A frame in which every pixel differs from its neighbours in all three channels.
void fill_pattern(uint16_t seed) {
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            dblbuffer[y * SCREEN_W + x] = uint16_t(seed + x * 0x0841 + y * 0x2907 + x * y);
        }
    }
}

uint16_t& pixel(int x, int y) {
    return dblbuffer[y * SCREEN_W + x];
}

std::vector<uint8_t> planes() {
    std::vector<uint8_t> all;
    for (int p = 0; p < 4; ++p) {
        all.insert(all.end(), vga_plane(p), vga_plane(p) + 65536);
    }
    return all;
}

// What the 320x480 screen shows at (x, line), by the card's own addressing.
uint8_t shown(int x, int line) {
    return vga_plane(x % 4)[line * 80 + x / 4];
}

// Every frame row 3j+s (s < 2) with the lines 6j+3s .. 6j+3s+2 that show it: the sum of what
// misses(x, first line, pixel) finds wrong on them.
template <class MISSES> int misses_on_shown_rows(MISSES misses) {
    int wrong = 0;
    for (int j = 0; j < 80; ++j) {
        for (int s = 0; s < 2; ++s) {
            for (int x = 0; x < SCREEN_W; ++x) {
                wrong += misses(x, 6 * j + 3 * s, pixel(x, 3 * j + s));
            }
        }
    }
    return wrong;
}

class VideoTest : public ::testing::Test {
  protected:
    void TearDown() override { nearptr_disable(); }
};

TEST_F(VideoTest, VbeFramePixelsLandLowByteFirstAtRowPitch640) {
    power_up(CARD::VBE);
    ASSERT_EQ(ll_init(), 0);
    EXPECT_EQ(_showscreen, &showscreen_32024016);
    EXPECT_EQ(vga_mode(), 0x136);
    EXPECT_EQ(mib.PhysBasePtr, LFB_PHYSICAL);
    fill_pattern(0x1234);
    showscreen();
    for (auto [x, r] : {std::pair{0, 0}, {1, 0}, {319, 0}, {0, 1}, {17, 100}, {319, 239}}) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << r);
        EXPECT_EQ(page0_offset[640 * r + 2 * x], pixel(x, r) & 0xFF);
        EXPECT_EQ(page0_offset[640 * r + 2 * x + 1], pixel(x, r) >> 8);
    }
    // The page is the card's frame buffer itself, not a copy beside it.
    EXPECT_EQ(std::memcmp(vga_lfb(), dblbuffer, sizeof dblbuffer), 0);
}

int events_seen;
void count_event(DPMI_REGS*) {
    ++events_seen;
}

// The copy holds interrupts off; afterwards the mouse driver must reach its routine again.
TEST_F(VideoTest, VbePresentTurnsInterruptsBackOn) {
    power_up(CARD::VBE);
    ASSERT_EQ(ll_init(), 0);
    int selector;
    int segment = dpmi_allocate_dos_memory(1, &selector);
    ASSERT_GT(segment, 0);
    const uint8_t routine[] = {NATIVE_ESCAPE_0, NATIVE_ESCAPE_1, 0x77, 0x00, 0xCB};
    std::memcpy(near_ptr(uint32_t(segment) * 16), routine, sizeof routine);
    dpmi_set_native_routine(0x0077, count_event);
    DPMI_REGS regs{};
    regs.eax = 0x000C;
    regs.ecx = 0x01;
    regs.es = uint16_t(segment);
    dpmi_simulate_real_mode_interrupt(0x33, &regs);
    events_seen = 0;
    showscreen();
    mouse_driver_move(10, 10);
    mouse_driver_poll();
    EXPECT_EQ(events_seen, 1);
}

struct SPLIT_CASE {
    uint16_t value;
    uint8_t red, green, blue;
};

class TweakedSplit : public ::testing::TestWithParam<SPLIT_CASE> {
  protected:
    void TearDown() override { nearptr_disable(); }
};

// Pixel (5, 4) is row 3*1+1, so lines 9 to 11, column 5 in plane 1 at byte 1 of each line.
TEST_P(TweakedSplit, PixelBecomesThreeIndicesOnItsLines) {
    const SPLIT_CASE c = GetParam();
    power_up(CARD::NO_MODE_136);
    ASSERT_EQ(ll_init(), 0);
    std::memset(dblbuffer, 0x5A, sizeof dblbuffer);
    pixel(5, 4) = c.value;
    showscreen();
    EXPECT_EQ(vga_plane(1)[721], c.red);
    EXPECT_EQ(vga_plane(1)[801], c.green);
    EXPECT_EQ(vga_plane(1)[881], c.blue);
}

INSTANTIATE_TEST_SUITE_P(Pixels, TweakedSplit,
                         ::testing::Values(SPLIT_CASE{0xFFFF, 31, 127, 63},
                                           SPLIT_CASE{0x0000, 0, 64, 32},
                                           SPLIT_CASE{0xF800, 31, 64, 32},
                                           SPLIT_CASE{0x07E0, 0, 127, 32},
                                           SPLIT_CASE{0x001F, 0, 64, 63}));

TEST_F(VideoTest, FullRedShowsDacRedOnItsRedLineAndBlackOnTheOthers) {
    power_up(CARD::NO_MODE_136);
    ASSERT_EQ(ll_init(), 0);
    pixel(5, 4) = 0xF800;
    showscreen();
    const uint8_t* dac = vga_dac();
    auto colour = [&](int line) {
        const uint8_t* e = dac + 3 * shown(5, line);
        return std::vector<int>{e[0], e[1], e[2]};
    };
    EXPECT_EQ(colour(9), (std::vector<int>{62, 0, 0}));
    EXPECT_EQ(colour(10), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(colour(11), (std::vector<int>{0, 0, 0}));
}

// Checked against the card's addressing rather than the driver's loop order: every shown frame
// row appears whole on its three lines.
TEST_F(VideoTest, TweakedModeShowsTwoRowsInThreeAcrossAll480Lines) {
    power_up(CARD::NO_MODE_136);
    ASSERT_EQ(ll_init(), 0);
    fill_pattern(0x4321);
    showscreen();
    EXPECT_EQ(misses_on_shown_rows([](int x, int line, uint16_t v) {
                  return (shown(x, line) != v >> 11) +
                         (shown(x, line + 1) != 64 + ((v >> 5) & 63)) +
                         (shown(x, line + 2) != 32 + (v & 31));
              }),
              0);
}

TEST_F(VideoTest, RowsTwoFiveEightNeverReachTheScreen) {
    power_up(CARD::NO_MODE_136);
    ASSERT_EQ(ll_init(), 0);
    fill_pattern(0x0101);
    showscreen();
    const std::vector<uint8_t> before = planes();
    for (int y = 2; y < SCREEN_H; y += 3) {
        for (int x = 0; x < SCREEN_W; ++x) {
            pixel(x, y) ^= 0xFFFF;
        }
    }
    showscreen();
    EXPECT_EQ(planes(), before);
    pixel(0, 3) ^= 0xFFFF; // a shown row, so the same check does see a change
    showscreen();
    EXPECT_NE(planes(), before);
}

TEST_F(VideoTest, PaletteRampsFillEntries0To127AndLeaveTheRestAsTheModeSetLoadedThem) {
    power_up(CARD::NO_MODE_136);
    DPMI_REGS regs{};
    regs.eax = 0x0013;
    dpmi_simulate_real_mode_interrupt(0x10, &regs);
    const std::vector<uint8_t> mode_13h(vga_dac(), vga_dac() + 768);
    ASSERT_NE(std::vector<uint8_t>(mode_13h.begin() + 384, mode_13h.end()),
              std::vector<uint8_t>(384, 0))
        << "the default palette must be visible in the upper half for this test";
    ASSERT_EQ(init_fake1(), 0);
    const uint8_t* dac = vga_dac();
    for (int i = 0; i < 128; ++i) {
        int r = i < 32 ? 2 * i : 0;
        int g = i >= 64 ? i - 64 : 0;
        int b = i >= 32 && i < 64 ? 2 * (i - 32) : 0;
        SCOPED_TRACE(testing::Message() << "entry " << i);
        EXPECT_EQ(dac[3 * i], r);
        EXPECT_EQ(dac[3 * i + 1], g);
        EXPECT_EQ(dac[3 * i + 2], b);
    }
    EXPECT_EQ(std::vector<uint8_t>(dac + 384, dac + 768),
              std::vector<uint8_t>(mode_13h.begin() + 384, mode_13h.end()));
}

// A 6-bit DAC level as the 8 bits of the picture.
uint32_t dac_level(int level) {
    return uint32_t(level << 2 | level >> 4);
}

// The card's own picture of the mode: 320 by 480 lines, each shown frame row on its three lines
// in its red, its green and its blue, every column from the plane that holds it.
TEST_F(VideoTest, TweakedModeShowsA320By480PictureOfTheFrame) {
    power_up(CARD::NO_MODE_136);
    ASSERT_EQ(ll_init(), 0);
    fill_pattern(0x3333);
    showscreen();
    SCREEN_PICTURE picture;
    vga_picture(picture);
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 480);
    auto shows = [&](int x, int line) { return picture.pixels[size_t(line) * 320 + size_t(x)]; };
    EXPECT_EQ(misses_on_shown_rows([&](int x, int line, uint16_t v) {
                  return (shows(x, line) != dac_level(2 * (v >> 11)) << 16) +
                         (shows(x, line + 1) != dac_level((v >> 5) & 63) << 8) +
                         (shows(x, line + 2) != dac_level(2 * (v & 31)));
              }),
              0);
}

// What a VGA monitor makes of the signal that the registers describe: the CRT controller counts
// character clocks of 8 dots and scan lines, the miscellaneous output picks the dot clock and
// the polarity of the syncs.
struct SIGNAL {
    double line_khz;
    double frame_hz;
    int visible_lines;
    bool negative_syncs;
};

SIGNAL monitor_signal() {
    const uint8_t misc = vga_misc_output();
    const double dot_clock = (misc >> 2 & 3) == 0 ? 25.175e6 : 28.322e6;
    const int overflow = vga_crtc(0x07);
    const int dots_per_line = (vga_crtc(0x00) + 5) * 8;
    const int lines_per_frame =
        (vga_crtc(0x06) | (overflow & 0x01) << 8 | (overflow & 0x20) << 4) + 2;
    const int display_end = vga_crtc(0x12) | (overflow & 0x02) << 7 | (overflow & 0x40) << 3;
    const double line_rate = dot_clock / dots_per_line;
    return SIGNAL{line_rate / 1000, line_rate / lines_per_frame, display_end + 1,
                  (misc & 0xC0) == 0xC0};
}

// A monitor takes the 480-line mode by its two negative syncs and needs the rates of 640 by
// 480: lines at 31.5 kHz, frames at 60 Hz. The rates live in CRTC registers 0 to 7, which take
// their values only if their write protection was lifted first; left as mode 13h set them,
// frames would come at 70 Hz.
TEST_F(VideoTest, TweakedModeSendsTheMonitorA480LineSignalAt60Hz) {
    power_up(CARD::NO_MODE_136);
    ASSERT_EQ(ll_init(), 0);
    const SIGNAL signal = monitor_signal();
    EXPECT_NEAR(signal.line_khz, 31.5, 0.1);
    EXPECT_NEAR(signal.frame_hz, 60, 0.5);
    EXPECT_EQ(signal.visible_lines, 480);
    EXPECT_TRUE(signal.negative_syncs);
}

class DriverSearch : public ::testing::TestWithParam<CARD> {
  protected:
    void TearDown() override { nearptr_disable(); }
};

TEST_P(DriverSearch, AnyVbeFailureEndsWithTheTweakedVgaDriver) {
    power_up(GetParam());
    ASSERT_EQ(ll_init(), 0);
    EXPECT_EQ(_showscreen, &showscreen_fake1);
    EXPECT_EQ(page0_offset, near_ptr(VGA_WINDOW));
    fill_pattern(0x0F0F);
    showscreen();
    EXPECT_EQ(shown(5, 9), pixel(5, 4) >> 11);
    EXPECT_EQ(shown(318, 479), 32 + (pixel(318, 238) & 31)); // the last line
}

INSTANTIATE_TEST_SUITE_P(Cards, DriverSearch,
                         ::testing::Values(CARD::NO_MODE_136, CARD::SET_MODE_FAILS,
                                           CARD::MAPPING_FAILS));

TEST_F(VideoTest, TransferBufferOf1024FailsWithoutTouchingAnything) {
    power_up(CARD::VBE, 1024);
    tb_linear = 0xDEAD;
    EXPECT_EQ(ll_init(), -1);
    EXPECT_EQ(_showscreen, nullptr);
    EXPECT_EQ(tb_linear, 0xDEADu);
    EXPECT_EQ(vga_mode(), 0x03);
    // Without a driver a present has nowhere to go and leaves the card alone.
    const std::vector<uint8_t> before = planes();
    fill_pattern(0x7777);
    showscreen();
    EXPECT_EQ(planes(), before);
}

TEST_F(VideoTest, TransferBufferOf1025RunsTheSearch) {
    power_up(CARD::VBE, 1025);
    EXPECT_EQ(ll_init(), 0);
    EXPECT_EQ(tb_linear, transfer_buffer_linear());
    EXPECT_EQ(tb_ptr, near_ptr(transfer_buffer_linear()));
    EXPECT_EQ(_showscreen, &showscreen_32024016);
    EXPECT_EQ(vga_mode(), 0x136);
}

TEST_F(VideoTest, EachPresentWaitsForItsOwnRetrace) {
    for (CARD card : {CARD::VBE, CARD::NO_MODE_136}) {
        power_up(card);
        ASSERT_EQ(ll_init(), 0);
        uint64_t before = vga_retrace_count();
        showscreen();
        showscreen();
        EXPECT_GE(vga_retrace_count(), before + 2);
    }
}

class TextModeAtExit : public ::testing::TestWithParam<CARD> {
  protected:
    void TearDown() override { nearptr_disable(); }
};

TEST_P(TextModeAtExit, WhicheverDriverRan) {
    power_up(GetParam());
    ASSERT_EQ(ll_init(), 0);
    ASSERT_NE(vga_mode(), 0x03);
    fill_pattern(0x2222);
    showscreen();
    ll_exit();
    EXPECT_EQ(vga_mode(), 0x03);
}

INSTANTIATE_TEST_SUITE_P(Drivers, TextModeAtExit,
                         ::testing::Values(CARD::VBE, CARD::NO_MODE_136, CARD::SET_MODE_FAILS));

} // namespace
