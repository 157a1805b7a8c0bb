// The machine as a whole: its settings, boot, power on and off (the window), the event pump
// and the quit request. One of the platform's program-facing headers: anyone may include it.
#pragma once

#include <cstdint>

struct PC_CONFIG {
    bool vbe_136 = true;             // QUELP_VIDEO=vga: a card without mode 0x136
    bool vbe_set_mode_fails = false; // tests: 4F02h answers an error
    bool lfb_mapping_fails = false;  // tests: DPMI 0800h refuses
    bool mouse = true;               // QUELP_MOUSE=0: no mouse driver
    uint32_t transfer_buffer_size = 16384;
    int scale = 3;           // QUELP_SCALE
    bool fullscreen = false; // QUELP_FULLSCREEN=1
};
extern PC_CONFIG pc_config;

// Cold boot: pc_config read afresh from the environment, then memory, CPU, video card (text
// mode 3), mouse driver, keyboard and quit request as after power-up. Every other call assumes
// a booted machine. Headless tests boot with it before each case; while the machine is
// powered on it boots the machine afresh behind the open window.
void pc_reset();
// Power on, once: the cold boot, the signal handlers, then the window (or the headless display
// of SDL_VIDEODRIVER=dummy). On failure writes one line to standard error and returns false.
bool pc_power_on();
// True when the last pc_power_on failed on a setting (a malformed QUELP_SCALE, an input script
// that cannot be used) rather than on the display.
bool pc_setting_failed();
void pc_power_off();
// Reads window events, the replay script, signals; scans out a changed picture.
void pc_pump();
// True once the window was closed or SIGINT, SIGTERM or SIGHUP arrived.
bool pc_quit_requested();
