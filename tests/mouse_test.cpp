// The mouse event routine driven through the emulated mouse driver: the image called far where
// it was copied, the clamping into the screen, button events and what the main loop sees
// between polls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mouse/mouse.h"
#include "mouse/rm_handler.h"
#include "platform/dpmi.h"
#include "platform/machine/mouse_driver.h"
#include "platform/pc.h"
#include "render/scene.h"

namespace {

// Checks the mouse event routine from end to end by feeding movements and button changes to the
// emulated driver and reading the record the routine fills, mouse_data. Each fixture test starts
// on a reset machine with near pointers enabled and the handler installed, and undoes both
// afterwards. mouse_driver_move and mouse_driver_button only queue a change and mouse_driver_poll
// delivers it, so move and button pair the two. The tests without the fixture prepare the machine
// themselves.
class MouseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc_reset();
        nearptr_enable();
        ASSERT_EQ(mouse_detect(), 0xFFFF);
        ASSERT_EQ(install_rm_mouse_handler(), 0);
    }
    void TearDown() override {
        uninstall_rm_mouse_handler();
        nearptr_disable();
    }
    // One delivery by the driver, as its interrupt would bring it.
    static void move(int x, int y) {
        mouse_driver_move(x, y);
        mouse_driver_poll();
    }
    static void button(int b, bool down) {
        mouse_driver_button(b, down);
        mouse_driver_poll();
    }
};

// The image wherever it is copied: called far at its offset 0, as the driver calls it, it keeps
// the record at offset 88 of its own copy, and no other.
TEST(MouseImage, EachCopyKeepsTheRecordBesideItself) {
    pc_reset();
    nearptr_enable();
    // This test copies the image itself instead of installing the handler, so it also has to
    // register the native routine that the far call ends in.
    dpmi_set_native_routine(MOUSE_EVENT_ROUTINE, mouse_event_routine);
    int segments[2];
    for (int& segment : segments) {
        int selector;
        // Nine paragraphs are 144 bytes, so offset 88 lies within the block. Failure comes back as
        // -1, which the assertion stops before it is used as an address.
        segment = dpmi_allocate_dos_memory(9, &selector);
        ASSERT_GT(segment, 0);
        std::memcpy(near_ptr(uint32_t(segment) * 16), RM_HANDLER.data(), RM_HANDLER_SIZE);
    }
    auto record = [](int segment) {
        MOUSE_DATA r;
        std::memcpy(&r, near_ptr(uint32_t(segment) * 16) + MOUSE_DATA_OFFSET, sizeof r);
        return r;
    };
    DPMI_REGS regs{};
    regs.ebx = 0x5; // left and middle
    regs.esi = 200;
    // Past the last line on purpose: 300 must come back as 239, while x = 200 passes unchanged.
    regs.edi = 300;
    ASSERT_EQ(dpmi_call_far(uint16_t(segments[1]), 0, &regs), 0);
    const MOUSE_DATA called = record(segments[1]);
    EXPECT_EQ(called.x, 200);
    EXPECT_EQ(called.y, 239);
    EXPECT_EQ(called.buttons[0], 1);
    EXPECT_EQ(called.buttons[1], 0);
    EXPECT_EQ(called.buttons[2], 1);
    EXPECT_EQ(called.changed, 1);
    const MOUSE_DATA other = record(segments[0]);
    // ORing the fields gives zero only if each of them is zero.
    EXPECT_EQ(other.x | other.y | other.buttons[0] | other.buttons[2] | other.changed, 0);
    EXPECT_EQ(other.x2, 319);
    EXPECT_EQ(other.y2, 239);
    nearptr_disable();
}

// The block is reached in two ways, by its linear address and by segment times 16, and both must
// name the same byte.
TEST_F(MouseTest, RecordIsAt88InTheBlock) {
    auto* block = reinterpret_cast<uint8_t*>(mousehandler_mem.linear);
    EXPECT_EQ(block, near_ptr(uint32_t(mousehandler_mem.segment) * 16));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(mouse_data), block + 88);
}

struct CLAMP_CASE {
    int x, y;
    int32_t want_x, want_y;
};

class MouseClamp : public MouseTest, public ::testing::WithParamInterface<CLAMP_CASE> {};

// The whole field is compared, so bytes above the 16 bits written must have stayed zero.
TEST_P(MouseClamp, MickeyCountsAreClampedIntoTheScreen) {
    const CLAMP_CASE c = GetParam();
    move(c.x, c.y);
    EXPECT_EQ(mouse_data->x, c.want_x);
    EXPECT_EQ(mouse_data->y, c.want_y);
    EXPECT_EQ(mouse_data->changed, 1);
}

// The screen's limits from both sides: 318 and 319 stay, 5000 becomes 319, 240 becomes 239, and
// negative positions become 0. The other coordinate stays inside, so a failure points at one axis.
INSTANTIATE_TEST_SUITE_P(
    Table, MouseClamp,
    ::testing::Values(CLAMP_CASE{-5, 100, 0, 100}, CLAMP_CASE{0, 100, 0, 100},
                      CLAMP_CASE{1, 100, 1, 100}, CLAMP_CASE{318, 100, 318, 100},
                      CLAMP_CASE{319, 100, 319, 100}, CLAMP_CASE{5000, 100, 319, 100},
                      CLAMP_CASE{100, 238, 100, 238}, CLAMP_CASE{100, 239, 100, 239},
                      CLAMP_CASE{100, 240, 100, 239}, CLAMP_CASE{100, -1, 100, 0}));

TEST_F(MouseTest, RecordStaysInitialUntilTheFirstEvent) {
    mouse_driver_poll();
    EXPECT_EQ(mouse_data->changed, 0);
    EXPECT_EQ(mouse_data->x, 0);
    EXPECT_EQ(mouse_data->y, 0);
    EXPECT_EQ(mouse_data->buttons[0] | mouse_data->buttons[1] | mouse_data->buttons[2], 0);
    EXPECT_EQ(mouse_data->x1, 0);
    EXPECT_EQ(mouse_data->y1, 0);
    EXPECT_EQ(mouse_data->x2, 319);
    EXPECT_EQ(mouse_data->y2, 239);
}

TEST_F(MouseTest, PressWithoutMovementIsAnEventAtTheCurrentPosition) {
    move(40, 50);
    // Cleared so that the 1 expected below can come only from the press, not from the move before
    // it.
    mouse_data->changed = 0;
    button(0, true);
    EXPECT_EQ(mouse_data->changed, 1);
    EXPECT_EQ(mouse_data->buttons[0], 1);
    EXPECT_EQ(mouse_data->buttons[1], 0);
    EXPECT_EQ(mouse_data->x, 40);
    EXPECT_EQ(mouse_data->y, 50);
}

TEST_F(MouseTest, EachButtonLandsInItsOwnField) {
    button(1, true);
    EXPECT_EQ(mouse_data->buttons[1], 1);
    button(2, true);
    EXPECT_EQ(mouse_data->buttons[2], 1);
    button(1, false);
    EXPECT_EQ(mouse_data->buttons[1], 0);
    EXPECT_EQ(mouse_data->buttons[2], 1);
    EXPECT_EQ(mouse_data->buttons[0], 0);
}

// The release of button 2 calls no routine, so the record goes on showing it pressed until another
// event reports the button states afresh.
TEST_F(MouseTest, MiddleReleaseIsNoEvent) {
    button(2, true);
    ASSERT_EQ(mouse_data->buttons[2], 1);
    mouse_data->changed = 0;
    button(2, false);
    EXPECT_EQ(mouse_data->changed, 0);
    EXPECT_EQ(mouse_data->buttons[2], 1);
    move(7, 8); // the next selected event brings the release along
    EXPECT_EQ(mouse_data->changed, 1);
    EXPECT_EQ(mouse_data->buttons[2], 0);
}

TEST_F(MouseTest, TwoEventsBetweenReadsShowOnceWithTheLaterPosition) {
    move(10, 20);
    button(0, true);
    move(200, 150);
    ASSERT_EQ(mouse_data->changed, 1);
    mouse_data->changed = 0; // the main loop's read
    EXPECT_EQ(mouse_data->x, 200);
    EXPECT_EQ(mouse_data->y, 150);
    EXPECT_EQ(mouse_data->buttons[0], 1);
    mouse_driver_poll();
    EXPECT_EQ(mouse_data->changed, 0);
}

TEST_F(MouseTest, UninstallStopsTheEventsAndFreesTheBlock) {
    uninstall_rm_mouse_handler();
    // mousehandler_mem still describes the block after the uninstall, which lets the test watch
    // the freed bytes. The snapshot is taken after the uninstall, so a later difference would come
    // from an event.
    const uint8_t* block = reinterpret_cast<uint8_t*>(mousehandler_mem.linear);
    const std::vector<uint8_t> before(block, block + RM_HANDLER_SIZE);
    move(123, 45);
    button(0, true);
    EXPECT_EQ(std::vector<uint8_t>(block, block + RM_HANDLER_SIZE), before);
    EXPECT_EQ(dpmi_free_dos_memory(mousehandler_mem.selector), -1) << "already freed";
    ASSERT_EQ(install_rm_mouse_handler(), 0); // for TearDown
}

TEST(MouseDetect, AnswersWhetherADriverIsThere) {
    pc_reset();
    EXPECT_EQ(mouse_detect(), 0xFFFF);
    pc_reset();
    pc_config.mouse = false;
    EXPECT_EQ(mouse_detect(), 0);
}

// Takes blocks from 0x8000 paragraphs (512 KB) downwards, halving the size whenever one no longer
// fits. The last size is 1, so afterwards not a single paragraph is free for the handler's block.
TEST(MouseInstall, FailsWhenConventionalMemoryIsGone) {
    pc_reset();
    nearptr_enable();
    int selector;
    for (int paragraphs = 0x8000; paragraphs > 0; paragraphs /= 2) {
        while (dpmi_allocate_dos_memory(paragraphs, &selector) >= 0) {
        }
    }
    // Set to null first, since an earlier test in the same process may have left a pointer here.
    mouse_data = nullptr;
    EXPECT_EQ(install_rm_mouse_handler(), -1);
    EXPECT_EQ(mouse_data, nullptr);
    nearptr_disable();
}

} // namespace
