// The BIOS keyboard as the run time's key test and key read see it. One of the platform's
// program-facing headers: anyone may include it.
#pragma once

// Codes: the character code for keys that have one (Esc 27, Enter 13, Backspace 8, Tab 9,
// letters, digits, punctuation, keypad digits as digits), else 256 plus the PC scan code
// (F1 = 315, Up = 328).
constexpr int KEY_ESC = 27;
constexpr int KEY_ENTER = 13;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_TAB = 9;
constexpr int KEY_SHIFT_TAB = 256 + 0x0F;
constexpr int KEY_F1 = 256 + 0x3B; // F1 to F10 follow each other
constexpr int KEY_F2 = 256 + 0x3C;
constexpr int KEY_F3 = 256 + 0x3D;
constexpr int KEY_F4 = 256 + 0x3E;
constexpr int KEY_F5 = 256 + 0x3F;
constexpr int KEY_F6 = 256 + 0x40;
constexpr int KEY_F7 = 256 + 0x41;
constexpr int KEY_F8 = 256 + 0x42;
constexpr int KEY_F9 = 256 + 0x43;
constexpr int KEY_F10 = 256 + 0x44;
constexpr int KEY_F11 = 256 + 0x85; // the enhanced keyboard's extra keys
constexpr int KEY_F12 = 256 + 0x86;
constexpr int KEY_HOME = 256 + 0x47;
constexpr int KEY_UP = 256 + 0x48;
constexpr int KEY_PGUP = 256 + 0x49;
constexpr int KEY_LEFT = 256 + 0x4B;
constexpr int KEY_RIGHT = 256 + 0x4D;
constexpr int KEY_END = 256 + 0x4F;
constexpr int KEY_DOWN = 256 + 0x50;
constexpr int KEY_PGDN = 256 + 0x51;
constexpr int KEY_INSERT = 256 + 0x52;
constexpr int KEY_DELETE = 256 + 0x53;
// getkey's answer once the machine is asked to quit (window closed, SIGINT, SIGTERM, SIGHUP).
constexpr int KEY_QUIT = -1;

// Nonzero when a key waits (or a quit was requested). Runs the event pump; sleeps a little
// when nothing is pending, so a polling loop uses about no processor.
int kbhit();
// Waits for a key and returns its code; KEY_QUIT once a quit is requested.
int getkey();
// The event pump and tests put keys into the BIOS buffer here.
void keyboard_push(int code);
