// A small program on the platform alone, for window tests, for looking at every video mode
// and for measuring what the platform costs. Usage:
//   platform_probe log FILE      logs every key and mouse event it gets into FILE until Esc
//   platform_probe modes         shows text mode, mode 13h, the 320x480 planar mode and
//                                mode 0x136, each until a key is pressed (or 1 s with -t)
//   platform_probe idle SECONDS  polls kbhit, then prints the processor time it used
//   platform_probe frames SECONDS  shows a new mode 0x136 frame at every retrace
//   platform_probe latency N     N presents, each timed until the window shows it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <time.h>

#include "platform/dpmi.h"
#include "platform/keyboard.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"
#include "platform/ports.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Exercises the platform from the command line: main powers the machine on, runs the one command
// named by the first argument and powers it off again. The commands set video modes through the
// video interrupt, draw into the card's memory and keep the machine going through kbhit, getkey,
// pc_pump or a wait for the retrace. Mouse events reach on_mouse, which leaves the position in
// pointer_x and pointer_y for the next draw_frame and writes a line if log_file is open. The
// measuring commands compare readings taken before and after the work.
FILE* log_file;
int pointer_x, pointer_y;
bool timed_modes;

uint16_t int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    DPMI_REGS r{};
    r.eax = ax;
    r.ebx = bx;
    r.ecx = cx;
    r.es = uint16_t(transfer_buffer_linear() >> 4);
    dpmi_simulate_real_mode_interrupt(0x10, &r);
    return uint16_t(r.eax);
}

void on_mouse(DPMI_REGS* r) {
    // The registers carry signed 16-bit positions: -5 arrives as 0xFFFB and would read as 65531
    // without the cast.
    pointer_x = int16_t(r->esi);
    pointer_y = int16_t(r->edi);
    if (log_file) {
        std::fprintf(log_file, "mouse %u %u %d %d\n", unsigned(r->eax & 0xFFFF),
                     unsigned(r->ebx & 0xFFFF), pointer_x, pointer_y);
        std::fflush(log_file);
    }
}

// Resets the driver with function 0, which answers 0xFFFF if one is there, then hands it a far
// address to call for events. False means that no driver answered and nothing was installed.
bool install_mouse() {
    DPMI_REGS r{};
    dpmi_simulate_real_mode_interrupt(0x33, &r);
    if (uint16_t(r.eax) != 0xFFFF) {
        return false;
    }
    int selector;
    int segment = dpmi_allocate_dos_memory(9, &selector);
    // The escape, the routine number 1 with its low byte first, and 0xCB, a far return. The number
    // must match the one given to dpmi_set_native_routine below.
    const uint8_t image[] = {NATIVE_ESCAPE_0, NATIVE_ESCAPE_1, 0x01, 0x00, 0xCB};
    std::memcpy(near_ptr(uint32_t(segment) << 4), image, sizeof image);
    dpmi_set_native_routine(1, on_mouse);
    // Clearing the registers also sets DX to 0, so ES:DX names offset 0 of the block, where the
    // image begins.
    r = DPMI_REGS{};
    r.eax = 0x0C;
    r.ecx = 0x7F;
    r.es = uint16_t(segment);
    dpmi_simulate_real_mode_interrupt(0x33, &r);
    return true;
}

// First lets a retrace already under way pass, then waits for the next to begin. Without the first
// loop, two calls in a row could return in the same retrace.
void wait_retrace() {
    while (inportb(INPUT_STATUS_1) & VERTICAL_RETRACE) {
    }
    while (!(inportb(INPUT_STATUS_1) & VERTICAL_RETRACE)) {
    }
}

uint16_t* frame_buffer() {
    uint32_t linear = 0;
    if (dpmi_physical_address_mapping(LFB_PHYSICAL, LFB_SIZE, &linear) != 0) {
        return nullptr;
    }
    return reinterpret_cast<uint16_t*>(near_ptr(linear));
}

// A colour ramp with a cross at the pointer.
void draw_frame(uint16_t* frame, int phase) {
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            // Packed as 5-6-5 bits. At x = 160, y = 120 and phase 0, r is 15, g is 31 and b is 24,
            // giving 0x7BF8. The % 32 keeps red within its five bits as phase grows.
            int r = (x + phase) * 31 / 320 % 32, g = y * 63 / 239, b = (x ^ y) & 31;
            frame[y * 320 + x] = uint16_t(r << 11 | g << 5 | b);
        }
    }
    for (int d = -6; d <= 6; d++) {
        int x = pointer_x + d, y = pointer_y + d;
        if (x >= 0 && x < 320 && pointer_y >= 0 && pointer_y < 240) {
            frame[pointer_y * 320 + x] = 0xFFFF;
        }
        if (y >= 0 && y < 240 && pointer_x >= 0 && pointer_x < 320) {
            frame[y * 320 + pointer_x] = 0xFFFF;
        }
    }
}

int run_log(const char* path) {
    log_file = std::fopen(path, "w");
    if (!log_file || !install_mouse()) {
        return 1;
    }
    int10(0x4F02, 0x4136);
    uint16_t* frame = frame_buffer();
    // Written once the mode is set, so whoever drives the window can wait for this line before
    // sending events.
    std::fprintf(log_file, "ready\n");
    std::fflush(log_file);
    for (;;) {
        if (kbhit()) {
            int key = getkey();
            std::fprintf(log_file, "key %d\n", key);
            std::fflush(log_file);
            if (key == KEY_ESC || key == KEY_QUIT) {
                break;
            }
        }
        draw_frame(frame, 0);
        wait_retrace();
    }
    std::fprintf(log_file, "end\n");
    std::fclose(log_file);
    return 0;
}

void wait_for_look() {
    if (timed_modes) {
        auto until = clock_type::now() + std::chrono::seconds(1);
        while (clock_type::now() < until && !pc_quit_requested()) {
            kbhit();
        }
        return;
    }
    getkey();
}

void show_text_mode() {
    int10(0x0003);
    uint8_t* text = near_ptr(TEXT_MEMORY);
    // A cell is two bytes, character then attribute: row 5, column 2 starts at byte (5 * 80 + 2) *
    // 2 = 804.
    auto put = [&](int row, int col, const char* s, uint8_t attr) {
        for (int i = 0; s[i]; i++) {
            text[(row * 80 + col + i) * 2] = uint8_t(s[i]);
            text[(row * 80 + col + i) * 2 + 1] = attr;
        }
    };
    const char box[3][11] = {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB", "\xBA quelp  \xBA",
                             "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC"};
    for (int i = 0; i < 3; i++) {
        put(1 + i, 2, box[i], 0x1F);
    }
    put(5, 2, "The quick brown fox jumps over the lazy dog 0123456789", 0x07);
    put(6, 2, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG !\"#$%&'()*+,-./:;<=>?@[]{}", 0x0E);
    for (int c = 0; c < 256; c++) {
        text[((8 + c / 64) * 80 + 2 + c % 64) * 2] = uint8_t(c);
        text[((8 + c / 64) * 80 + 2 + c % 64) * 2 + 1] = 0x0A;
    }
    for (int a = 0; a < 16; a++) {
        put(13, 2 + a * 4, " Ab ", uint8_t(a << 4 | (15 - a)));
    }
    put(24, 0, "\xDA\xC4\xC2\xC4\xBF \xC3\xC4\xC5\xC4\xB4 \xC0\xC4\xC1\xC4\xD9 \xB0\xB1\xB2\xDB",
        0x07);
    wait_for_look();
}

void show_mode_13h() {
    int10(0x0013);
    uint8_t* screen = near_ptr(VGA_WINDOW);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            // The upper half spreads colours 0 to 255 over the width; the lower half shows 64 to
            // 127 as a grid of 16 by 4 boxes.
            screen[y * 320 + x] = uint8_t(y < 100 ? x * 256 / 320 : (x / 20) + (y / 25) * 16);
        }
    }
    wait_for_look();
}

// The tweaked driver's 320x480 mode: red, green and blue ramps on consecutive lines.
void show_planar_mode() {
    int10(0x0013);
    // Turns chain-4 addressing off, so that the map mask decides which planes a write reaches.
    outportw(SEQUENCER_INDEX, 0x0604);
    outportw(SEQUENCER_INDEX, 0x0100);
    outportb(MISC_OUTPUT, 0xE3);
    outportw(SEQUENCER_INDEX, 0x0300);
    outportb(CRTC_INDEX, CRTC_RETRACE_END);
    // Registers 0 to 7 are guarded against writes while the protect bit is set. The table below
    // sets it again with 0x8C11, which therefore has to follow the entries for those registers.
    outportb(CRTC_DATA, inportb(CRTC_DATA) & ~CRTC_PROTECT);
    const uint16_t crtc[] = {0x5F00, 0x4F01, 0x5002, 0x8203, 0x5404, 0x8005, 0x0D06, 0x3E07,
                             0x4009, 0xEA10, 0x8C11, 0xDF12, 0x0014, 0xE715, 0x0616, 0xE317};
    for (uint16_t w : crtc) {
        outportw(CRTC_INDEX, w);
    }
    outportb(DAC_WRITE_INDEX, 0);
    // Three writes fill an entry and advance to the next: 0 to 31 are red, 32 to 63 blue, 64 to
    // 127 green.
    for (int i = 0; i < 128; i++) {
        outportb(DAC_DATA, uint8_t(i < 32 ? 2 * i : 0));
        outportb(DAC_DATA, uint8_t(i >= 64 ? i - 64 : 0));
        outportb(DAC_DATA, uint8_t(i >= 32 && i < 64 ? 2 * (i - 32) : 0));
    }
    uint8_t* screen = near_ptr(VGA_WINDOW);
    for (int p = 0; p < 4; p++) {
        outportw(SEQUENCER_INDEX, uint16_t((1 << p) << 8 | SEQ_MAP_MASK));
        for (int line = 0; line < 480; line++) {
            for (int i = 0; i < 80; i++) {
                // Plane p holds every fourth pixel. Byte 40 of plane 1 is x = 161 with level 16,
                // so the three kinds of line get colours 16, 96 and 48, each with a DAC value of
                // 32.
                int x = i * 4 + p, level = x * 32 / 320;
                int colour = line % 3 == 0 ? level : line % 3 == 1 ? 64 + level * 2 : 32 + level;
                screen[line * 80 + i] = uint8_t(line < 240 || x < 160 ? colour : 0);
            }
        }
    }
    wait_for_look();
}

void show_hicolor_mode() {
    if (int10(0x4F02, 0x4136) != 0x004F) {
        return;
    }
    // No mouse routine is installed for this command, so the cross is put in the middle by hand.
    pointer_x = 160;
    pointer_y = 120;
    draw_frame(frame_buffer(), 0);
    wait_for_look();
}

int run_modes() {
    show_text_mode();
    show_mode_13h();
    show_planar_mode();
    show_hicolor_mode();
    int10(0x0003);
    return 0;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int run_idle(double seconds) {
    double cpu0 = cpu_seconds();
    auto start = clock_type::now();
    long polls = 0;
    while (seconds_since(start) < seconds) {
        kbhit();
        polls++;
    }
    double wall = seconds_since(start), cpu = cpu_seconds() - cpu0;
    std::printf("idle: %ld kbhit calls in %.2f s, %.3f s processor = %.2f%% of one core\n", polls,
                wall, cpu, 100 * cpu / wall);
    return 0;
}

// Counts the calling thread only, whereas cpu_seconds covers the whole process.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time of the whole loop, less what the program itself does: drawing the frame
// and copying it into the frame buffer.
int run_frames(double seconds) {
    int10(0x4F02, 0x4136);
    uint16_t* frame = frame_buffer();
    static uint16_t dblbuffer[320 * 240];
    double cpu0 = cpu_seconds(), program = 0;
    auto start = clock_type::now();
    int frames = 0;
    uint64_t shown0 = vga_frames_shown();
    while (seconds_since(start) < seconds) {
        double d0 = thread_cpu_seconds();
        // The phase changes with each frame because an unchanged picture is not counted as shown.
        draw_frame(dblbuffer, frames);
        program += thread_cpu_seconds() - d0;
        wait_retrace();
        d0 = thread_cpu_seconds();
        // No mouse event is delivered while interrupts are disabled, so none can come in the
        // middle of the copy.
        disable();
        std::memcpy(frame, dblbuffer, sizeof dblbuffer);
        enable();
        program += thread_cpu_seconds() - d0;
        frames++;
    }
    double wall = seconds_since(start), cpu = cpu_seconds() - cpu0;
    // What the program did not use is charged to the platform: 0.8 s in all, 0.3 s of it drawing
    // and copying, over 10 s gives 5%.
    std::printf("frames: %d presents (%llu shown) in %.2f s; processor %.3f s, program %.3f s, "
                "platform %.2f%% of one core\n",
                frames, (unsigned long long)(vga_frames_shown() - shown0), wall, cpu, program,
                100 * (cpu - program) / wall);
    return 0;
}

int run_latency(int count) {
    install_mouse();
    int10(0x4F02, 0x4136);
    uint16_t* frame = frame_buffer();
    static uint16_t dblbuffer[320 * 240];
    double worst = 0, total = 0;
    for (int i = 0; i < count; i++) {
        kbhit();
        draw_frame(dblbuffer, i); // a new picture, as after a mouse event
        wait_retrace();
        std::memcpy(frame, dblbuffer, sizeof dblbuffer);
        auto presented = clock_type::now();
        uint64_t shown = vga_frames_shown();
        while (vga_frames_shown() == shown) {
            pc_pump(); // what the program's next key test runs first
        }
        double ms = seconds_since(presented) * 1000;
        worst = ms > worst ? ms : worst;
        total += ms;
    }
    std::printf("latency: %d presents, present to shown: mean %.2f ms, worst %.2f ms "
                "(one refresh is 16.67 ms)\n",
                count, total / count, worst);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: platform_probe log FILE | modes [-t] | idle S | frames S | "
                             "latency N\n");
        return 2;
    }
    std::string command = argv[1];
    if (!pc_power_on()) {
        return 1;
    }
    // Stays 2 when no branch below matches, as for an unknown command or log without a file name.
    int status = 2;
    if (command == "log" && argc == 3) {
        status = run_log(argv[2]);
    } else if (command == "modes") {
        timed_modes = argc == 3 && std::string(argv[2]) == "-t";
        status = run_modes();
    } else if (command == "idle" && argc == 3) {
        status = run_idle(std::atof(argv[2]));
    } else if (command == "frames" && argc == 3) {
        status = run_frames(std::atof(argv[2]));
    } else if (command == "latency" && argc == 3) {
        status = run_latency(std::atoi(argv[2]));
    }
    pc_power_off();
    return status;
}
