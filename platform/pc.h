// The machine as a whole: its settings, boot, power on and off (the window), the event pump
// and the quit request. One of the platform's program-facing headers: anyone may include it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

struct PC_CONFIG {
    bool vbe_136 = true;             // QUELP_VIDEO=vga: a card without mode 0x136
    bool vbe_set_mode_fails = false; // tests: 4F02h answers an error
    bool lfb_mapping_fails = false;  // tests: DPMI 0800h refuses
    bool mouse = true;               // QUELP_MOUSE=0: no mouse driver
    uint32_t transfer_buffer_size = 16384;
    int scale = 3;            // QUELP_SCALE; the window takes the largest factor that fits
    bool scale_given = false; // QUELP_SCALE was set: a factor that does not fit is reported
    bool fullscreen = false;  // QUELP_FULLSCREEN=1
    int display = 0;          // QUELP_DISPLAY: the monitor, 0 the first, as SDL counts them
};
extern PC_CONFIG pc_config;

// What a program that runs other programs one after another (the kiosk) asks of the machine.
// Not read from the environment: a reboot keeps them, power off gives the defaults back.
struct PC_SESSION {
    // The sound kit keeps a confirmed setup and hands it to every later start-up instead of
    // showing the setup screen again; the card it found stays open for them, as a PC's card
    // stays in it across reboots.
    bool keep_sound_setup = false;
    // Above 0: that many milliseconds of the machine's clock without a key, a pointer move or
    // a button ask the machine to quit, with the reason QUIT_IDLE.
    int64_t idle_quit_ms = 0;
    // Where it points to a time above 0 (milliseconds since 1970), the machine asks to quit
    // as idle does once the real clock reaches it: the kiosk's visit goes on at most until
    // voting's last moment, which another thread may learn while the visit runs.
    const std::atomic<int64_t>* quit_at_unix_ms = nullptr;
    // The kiosk's terminal stays as the organiser set it: F11 and Alt+Enter leave the window
    // as it is, and F12 writes a picture only of a graphics mode (never of text mode, where
    // keys are typed), only into screenshot_folder, and nothing while that is empty; no frame
    // of text mode is recorded, whatever QUELP_FRAMES says. Set at power on, a full screen
    // window holds the keyboard and the pointer: no other client of the display (a window
    // manager's keys and menus) gets a key or a click while it shows.
    bool kiosk_keys = false;
    std::string screenshot_folder;
    // Set: the window opens full screen or not as it says, whatever QUELP_FULLSCREEN says.
    std::optional<bool> fullscreen;
    // The organiser's keys ask for the organisers' code instead of ending the machine: they end
    // the program that runs as idle does, with the reason QUIT_ASKED, and the caller asks for
    // the code between programs.
    bool organiser_asks = false;
};
extern PC_SESSION pc_session;

// Why the machine was asked to quit. The window's close, a signal (SIGINT, SIGTERM, SIGHUP)
// and the organiser's keys (Ctrl+Alt+End) ask it for good: they outlast a reboot behind the
// open window. Idle, and the organiser's keys where they ask for a code (QUIT_ASKED), ask only
// the program that runs: a reboot forgets them.
enum PC_QUIT { QUIT_NONE, QUIT_IDLE, QUIT_ASKED, QUIT_WINDOW, QUIT_SIGNAL, QUIT_ORGANISER };

// Cold boot: pc_config read afresh from the environment, then memory, CPU, video card (text
// mode 3), mouse driver, keyboard and quit request as after power-up. Every other call assumes
// a booted machine. Headless tests boot with it before each case; while the machine is
// powered on it boots the machine afresh behind the open window, keeping pc_session and the
// quit requests that outlast a reboot, and stops the machine's clock until the program's
// first look at the keyboard.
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
// True once the machine was asked to quit, for any reason.
bool pc_quit_requested();
// The weightiest reason asked so far (idle the lightest), or QUIT_NONE.
PC_QUIT pc_quit_reason();
// The requests that a reboot forgets (idle, QUIT_ASKED) forgotten without one: for a program
// that answers them between the programs it runs.
void pc_quit_answered();
// The machine's clock in milliseconds. It runs with real time while programs look at their
// input, stands still from a reboot until the program's first look at the keyboard, and
// counts at most a quarter of a second between two looks, so that a program busy with its
// start-up or its disk never finds a replayed input script run ahead of it. The replay, the
// idle quit and the kiosk's waits all go by it.
int64_t pc_clock_ms();
