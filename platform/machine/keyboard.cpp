// The BIOS keyboard: its buffer, the key test and key read that sleep while nothing happens,
// and the table from the window's keys to BIOS codes.
#include <SDL.h>
#include <deque>

#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

// Far more than the BIOS's 15, so a replay that types ahead loses nothing.
constexpr size_t BUFFER_SIZE = 256;
// BIOS codes in the order typed: keyboard_push adds at the back, getkey takes from the front.
std::deque<int> buffer;

struct KEY_CODE {
    SDL_Keycode key;
    int code;
};

// Matched by key alone, whatever modifiers are held, so the keypad gives its digits and signs
// regardless of Num Lock.
constexpr KEY_CODE KEY_TABLE[] = {
    {SDLK_RETURN, KEY_ENTER},  {SDLK_KP_ENTER, KEY_ENTER},
    {SDLK_ESCAPE, KEY_ESC},    {SDLK_BACKSPACE, KEY_BACKSPACE},
    {SDLK_TAB, KEY_TAB},       {SDLK_F1, KEY_F1},
    {SDLK_F2, KEY_F2},         {SDLK_F3, KEY_F3},
    {SDLK_F4, KEY_F4},         {SDLK_F5, KEY_F5},
    {SDLK_F6, KEY_F6},         {SDLK_F7, KEY_F7},
    {SDLK_F8, KEY_F8},         {SDLK_F9, KEY_F9},
    {SDLK_F10, KEY_F10},       {SDLK_F11, KEY_F11},
    {SDLK_F12, KEY_F12},       {SDLK_UP, KEY_UP},
    {SDLK_DOWN, KEY_DOWN},     {SDLK_LEFT, KEY_LEFT},
    {SDLK_RIGHT, KEY_RIGHT},   {SDLK_HOME, KEY_HOME},
    {SDLK_END, KEY_END},       {SDLK_PAGEUP, KEY_PGUP},
    {SDLK_PAGEDOWN, KEY_PGDN}, {SDLK_INSERT, KEY_INSERT},
    {SDLK_DELETE, KEY_DELETE}, {SDLK_KP_0, '0'},
    {SDLK_KP_1, '1'},          {SDLK_KP_2, '2'},
    {SDLK_KP_3, '3'},          {SDLK_KP_4, '4'},
    {SDLK_KP_5, '5'},          {SDLK_KP_6, '6'},
    {SDLK_KP_7, '7'},          {SDLK_KP_8, '8'},
    {SDLK_KP_9, '9'},          {SDLK_KP_PERIOD, '.'},
    {SDLK_KP_DIVIDE, '/'},     {SDLK_KP_MULTIPLY, '*'},
    {SDLK_KP_MINUS, '-'},      {SDLK_KP_PLUS, '+'},
};

// Code page 437 for the Latin-1 letters a keyboard layout may type.
struct CP437 {
    uint32_t codepoint;
    int code;
};
constexpr CP437 LATIN1_TABLE[] = {
    {0xC7, 0x80}, {0xFC, 0x81}, {0xE9, 0x82}, {0xE2, 0x83}, {0xE4, 0x84}, {0xE0, 0x85},
    {0xE5, 0x86}, {0xE7, 0x87}, {0xEA, 0x88}, {0xEB, 0x89}, {0xE8, 0x8A}, {0xEF, 0x8B},
    {0xEE, 0x8C}, {0xEC, 0x8D}, {0xC4, 0x8E}, {0xC5, 0x8F}, {0xC9, 0x90}, {0xE6, 0x91},
    {0xC6, 0x92}, {0xF4, 0x93}, {0xF6, 0x94}, {0xF2, 0x95}, {0xFB, 0x96}, {0xF9, 0x97},
    {0xFF, 0x98}, {0xD6, 0x99}, {0xDC, 0x9A}, {0xA2, 0x9B}, {0xA3, 0x9C}, {0xA5, 0x9D},
    {0xE1, 0xA0}, {0xED, 0xA1}, {0xF3, 0xA2}, {0xFA, 0xA3}, {0xF1, 0xA4}, {0xD1, 0xA5},
    {0xBF, 0xA8}, {0xA1, 0xAD}, {0xAB, 0xAE}, {0xBB, 0xAF}, {0xDF, 0xE1}, {0xB5, 0xE6},
    {0xB0, 0xF8}, {0xB1, 0xF1}, {0xB2, 0xFD}, {0xF7, 0xF6}, {0xA7, 0x15}, {0xB6, 0x14},
};

// A quit request counts as a waiting key, so a program that polls kbhit goes on to getkey and
// receives KEY_QUIT there.
bool waiting() {
    return !buffer.empty() || pc_quit_requested();
}

} // namespace

// Shift+Tab is tested first because the table would match it as plain Tab. Ctrl with a letter
// gives 1 to 26, so Ctrl+C is 3.
int bios_key_code(int32_t sdl_keycode, uint16_t sdl_mod) {
    if (sdl_keycode == SDLK_TAB && (sdl_mod & KMOD_SHIFT)) {
        return KEY_SHIFT_TAB;
    }
    for (const KEY_CODE& k : KEY_TABLE) {
        if (k.key == sdl_keycode) {
            return k.code;
        }
    }
    if ((sdl_mod & KMOD_CTRL) && sdl_keycode >= SDLK_a && sdl_keycode <= SDLK_z) {
        return sdl_keycode - SDLK_a + 1;
    }
    return 0;
}

// From 0x20 to 0x7E the codepoint is the code itself. Others are looked up, as 0xE9 gives 0x82,
// and 0x7F and control characters give 0.
int bios_text_code(uint32_t codepoint) {
    if (codepoint >= 0x20 && codepoint < 0x7F) {
        return int(codepoint);
    }
    for (const CP437& c : LATIN1_TABLE) {
        if (c.codepoint == codepoint) {
            return c.code;
        }
    }
    return 0;
}

void keyboard_reset() {
    buffer.clear();
}

bool keyboard_pending() {
    return !buffer.empty();
}

// With the buffer full the new key is dropped and the older ones stay, but it still counts as
// input for the idle quit.
void keyboard_push(int code) {
    input_seen();
    if (buffer.size() < BUFFER_SIZE) {
        buffer.push_back(code);
    }
}

// A mouse event handed to the program is news too: the caller wants to act on it at once.
int kbhit() {
    // Read before the pump, so that a mouse routine call made during it shows as a changed count
    // below.
    uint64_t calls = mouse_driver_calls();
    pc_pump();
    if (waiting()) {
        return 1;
    }
    if (calls != mouse_driver_calls()) {
        return 0;
    }
    // The sleep keeps a program that polls in a loop from using the processor without pause. The
    // second pump lets a key that arrived meanwhile be reported by this call rather than the next.
    sleep_until_next_refresh();
    pump_after_sleep();
    return waiting();
}

// Blocks until there is a key or a quit request. The quit is tested first, so it overtakes unread
// keys, and it is not cleared here: later calls return KEY_QUIT as well while the request stands.
int getkey() {
    pc_pump();
    for (;;) {
        if (pc_quit_requested()) {
            return KEY_QUIT;
        }
        if (!buffer.empty()) {
            int code = buffer.front();
            buffer.pop_front();
            return code;
        }
        sleep_until_next_refresh();
        pump_after_sleep();
    }
}
