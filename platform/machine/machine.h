// The wiring between the machine's own devices: the memory region, the card's planes, the
// refresh clock and the hooks the event pump uses. Only platform/machine/ and its tests include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dpmi.h"
#include "platform/pc.h"

// The frame the window shows every mode's picture in, 4:3, and whose pixels the mouse driver
// counts: the size of mode 0x136.
constexpr int FRAME_WIDTH = 320;
constexpr int FRAME_HEIGHT = 240;

// The linear address space: the first megabyte and the HMA, then the frame buffer.
constexpr uint32_t LFB_LINEAR = 0x200000;
constexpr uint32_t MEMORY_SIZE = LFB_LINEAR + (1 << 20);
constexpr uint32_t TRANSFER_BUFFER = 0x10000;
constexpr uint32_t TRANSFER_BUFFER_MAX = 0x10000;
constexpr uint32_t PLANE_SIZE = 0x10000;

uint8_t* memory_host(uint32_t linear);
void memory_reset();

// The interrupt flag back to set, as after power-up; the mouse driver asks it.
void cpu_reset();
bool cpu_interrupts_enabled();

void vga_reset();
// The video BIOS's mode set: registers, DAC and (unless keep) cleared memory.
void vga_set_mode(int mode, bool keep_memory);
const uint8_t* vga_chain(); // the window's 64 KiB as chain-4 mode shows them
int video_bios(DPMI_REGS* regs);

// The mode's own picture (640x400 text, 320x200, 320x480 planar, 320x240 hicolor), 0xRRGGBB.
struct SCREEN_PICTURE {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
void vga_picture(SCREEN_PICTURE& picture);
// A hicolor pixel (RGB 5:6:5) as 0xRRGGBB, each channel widened by repeating its top bits.
constexpr uint32_t hicolor_rgb(uint32_t v) {
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}
// Keeps a copy of the bytes the picture is made of; true when they differ from the copy.
bool vga_picture_changed(std::vector<uint8_t>& copy);
// The 320x240 hicolor frame within such a copy, when the card still shows mode 0x136 as the
// copy has it; null otherwise.
uint16_t* vga_hicolor_in_copy(std::vector<uint8_t>& copy);

void mouse_driver_reset();
// Counts the calls of the event routine, so a waiting key test can see news arrive.
uint64_t mouse_driver_calls();
// Moves only: a button change waits for the program's next key poll, so a press delivered
// during a retrace wait cannot be overwritten by its release before the program looks.
void mouse_driver_poll_moves();
// The pump as the retrace wait runs it: button changes stay pending.
void pump_at_retrace();
// The pump as a waiting call runs it again after its own sleep: the program has not run since
// that call's last pump.
void pump_after_sleep();
int mouse_bios(DPMI_REGS* regs);

void keyboard_reset();
// True while a key waits in the buffer, unread by the program.
bool keyboard_pending();
// BIOS code for a key without text of its own (0: the key gives text, or nothing).
int bios_key_code(int32_t sdl_keycode, uint16_t sdl_mod);
// BIOS code for one character of text input (0: no code for it).
int bios_text_code(uint32_t codepoint);

// The display's refresh: 60 Hz from power-up, vertical retrace in the first millisecond.
using refresh_clock = std::chrono::steady_clock;
constexpr auto REFRESH_PERIOD = std::chrono::nanoseconds(16666667);
constexpr auto RETRACE_LENGTH = std::chrono::milliseconds(1);
// Sleeps until the next refresh's retrace ends (when the machine has long been idle: until
// the window has news, or a few refreshes on begin, or a script's next event is due), or a
// signal arrives.
void sleep_until_next_refresh();
// True when nothing happened (input, replay, mouse routine, picture) for half a second.
bool pump_idle();
// The longest an idle machine waits for the window without looking: a signal, the program's
// own clock and the idle quit are seen within it.
constexpr auto IDLE_WAIT = std::chrono::milliseconds(250);

// The window side; all do nothing while the machine runs headless.
struct DISPLAY_RECT {
    int x, y, w, h;
};
// Where the 320x240 frame lies in a window: the largest whole multiple, centred.
DISPLAY_RECT display_frame_rect(int width, int height);
// A window position as frame pixels, unclamped (outside the frame: below 0 or beyond it).
void display_window_to_frame(int wx, int wy, int width, int height, int* fx, int* fy);
enum DISPLAY_OPENED { DISPLAY_OPEN, DISPLAY_FAILED, DISPLAY_BAD_SETTING };
// The window on monitor pc_config.display (a monitor it lacks is a bad setting), at the
// largest whole factor up to pc_config.scale that the monitor holds, full screen when asked.
DISPLAY_OPENED display_open();
// Keeps the libraries under SDL from writing to standard error; before SDL starts anything.
void quiet_libraries();
void display_close();
// Both report whether anything happened: input read, a changed picture shown. Without `look`
// the caller knows the card's picture is as the last scan-out found it, and only a window
// that needs painting again is painted.
bool display_events();
bool display_scan_out(bool look);
// Sleeps until the window has an event or until passes, and is true; false at once where the
// window cannot be waited on (the dummy driver, no window, a replay taking the input's place).
bool display_wait(refresh_clock::time_point until);

// The sound kit forgets a kept setup and closes the card it kept open: the machine is off.
void midas_forget_setup();

// A regular file's bytes appended to *bytes; empty, or what is wrong (then *bytes may hold part
// of the file). It is opened without blocking, so a FIFO in its place cannot hold up the start-up.
std::string read_host_file(const char* path, std::string* bytes);

bool replay_open(const char* path);
bool replay_active();
// At every key poll, before the feed: the first starts the script's clock, and each that finds
// no key unread lets the feed that follows it deliver one event that is due.
void replay_begin(refresh_clock::time_point now);
bool replay_feed(refresh_clock::time_point now); // true when it delivered an event
// Milliseconds on the machine's clock until the script's next event is due (0 or less when it
// is); none without a script or with nothing left in it.
std::optional<int64_t> replay_due_in_ms();
void replay_close();

void signals_install();
// All quit requests gone, as at power-up; or, at a reboot behind the open window, only those
// that ask the program alone (idle, QUIT_ASKED).
void signals_clear();
void signals_clear_program();
bool signals_quit();
PC_QUIT signals_reason();
// The window's close, which the replay's quit stands for.
void quit_request();
void quit_request_for(PC_QUIT reason);

// Keys, pointer moves and buttons from the window or the replay: the idle quit counts from the
// last of them.
void input_seen();
