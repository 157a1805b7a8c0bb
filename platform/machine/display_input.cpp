// The window's input as the machine's: keys and text as BIOS codes, the pointer and its buttons
// as mouse driver input in frame pixels; the platform's own keys (full screen, screenshot, the
// organiser's quit) never reach the program, and a replay's script takes the place of the rest.
#include <SDL.h>

#include "platform/keyboard.h"
#include "platform/machine/display_parts.h"
#include "platform/machine/mouse_driver.h"
#include "platform/pc.h"

namespace {

// Zero means nothing is pending. program_key sets it, and it lasts at most until the next key
// press or the next character of text.
int swallow_text; // the text a keypad or Ctrl key also produces, already handled

struct KEY_CODE {
    SDL_Keycode key;
    int code;
};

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

// Ctrl+Alt+End: neither X nor the usual desktops take it, and no visitor types it by chance.
bool organiser_keys(const SDL_KeyboardEvent& k) {
    // KMOD_CTRL and KMOD_ALT each cover the left and the right key, so either one of each pair
    // will do.
    uint16_t mod = k.keysym.mod;
    return k.keysym.sym == SDLK_END && (mod & KMOD_CTRL) && (mod & KMOD_ALT);
}

// The window size is read anew for each event, so a resize needs no handling here. A point on the
// border gives coordinates outside the frame: at factor 3, one window pixel left of the frame
// gives -1, as the division rounds down.
void pointer_to_driver(SDL_Window* window, int wx, int wy) {
    int ww, wh;
    SDL_GetWindowSize(window, &ww, &wh);
    int fx, fy;
    display_window_to_frame(wx, wy, ww, wh, &fx, &fy);
    mouse_driver_move(fx, fy);
}

// SDL numbers the middle button before the right one and the driver's order is the reverse, hence
// the switch. Other buttons give -1, which is passed on as it is.
int driver_button(uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return -1;
    }
}

// The platform's own keys never reach the program; *asks says what one asks of the window.
bool platform_key(const SDL_KeyboardEvent& k, WINDOW_ASKS* asks) {
    SDL_Keycode key = k.keysym.sym;
    if (organiser_keys(k)) {
        // Only the first press acts, but the repeats of a held key still return true, or they
        // would reach the program.
        if (!k.repeat) {
            quit_request_for(pc_session.organiser_asks ? QUIT_ASKED : QUIT_ORGANISER);
        }
        return true;
    }
    // Taken before program_key looks the key up, since KEY_TABLE would turn Alt+Enter into a plain
    // KEY_ENTER. In the kiosk the key does nothing and is still kept from the program.
    if (key == SDLK_F11 || (key == SDLK_RETURN && (k.keysym.mod & KMOD_ALT))) {
        if (!k.repeat && !pc_session.kiosk_keys) {
            *asks = WINDOW_ASKS::FULL_SCREEN_OR_BACK;
        }
        return true;
    }
    if (key == SDLK_F12) {
        if (!k.repeat) {
            display_screenshot();
        }
        return true;
    }
    return false;
}

// Keys without a code are left to the text event that follows. For the others the expected text is
// noted: keypad 7 pushes '7' and notes '7', while Ctrl+C pushes 3 and notes 'c', 97 + 3 - 1 = 99.
void program_key(const SDL_KeyboardEvent& k) {
    int code = bios_key_code(k.keysym.sym, k.keysym.mod);
    if (!code) {
        return;
    }
    keyboard_push(code);
    bool ctrl_letter = code >= 1 && code <= 26;
    swallow_text = ctrl_letter ? 'a' + code - 1 : code;
}

WINDOW_ASKS key_down(const SDL_KeyboardEvent& k) {
    // Cleared first, because a key such as an arrow produces no text and its note would otherwise
    // linger.
    swallow_text = 0;
    if (!replay_active()) {
        input_seen();
    }
    WINDOW_ASKS asks = WINDOW_ASKS::NOTHING;
    // platform_key stands first in the condition so that the platform's keys work during a replay
    // too; only the program's keys are dropped then.
    if (!platform_key(k, &asks) && !replay_active()) {
        program_key(k);
    }
    return asks;
}

// Decodes one UTF-8 character and moves s past it. For the bytes C3 A9 one more byte is due, 0xC3
// leaves 3, and 3 << 6 | 0x29 gives 0xE9.
uint32_t next_codepoint(const unsigned char*& s) {
    uint32_t c = *s++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    // Stops at any byte that is not a continuation, the terminating zero included, so a sequence
    // cut short never reads past the end of the text.
    for (; extra > 0 && (*s & 0xC0) == 0x80; extra--) {
        c = c << 6 | (*s++ & 0x3F);
    }
    return c;
}

void text_input(const char* text) {
    if (replay_active()) {
        return;
    }
    for (auto s = reinterpret_cast<const unsigned char*>(text); *s;) {
        uint32_t c = next_codepoint(s);
        // With Shift or Caps Lock the text may be the capital, 32 below the noted letter: 'C' is
        // 67 for a noted 99.
        bool echo = swallow_text && (c == uint32_t(swallow_text) ||
                                     (swallow_text >= 'a' && c == uint32_t(swallow_text - 32)));
        // Only the first character is compared; the rest of the text goes through even if it is
        // the same.
        swallow_text = 0;
        if (echo) {
            continue;
        }
        if (int code = bios_text_code(c)) {
            keyboard_push(code);
        }
    }
}

} // namespace

// Shift+Tab is tested before the table, which ignores modifiers and would give KEY_TAB. A plain
// letter gives 0, so that it arrives once, as text in the right case.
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

// Printable ASCII is the same in both codes; é, 0xE9, becomes 0x82. Anything else gives 0, and
// text_input drops it.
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

WINDOW_ASKS display_input(const SDL_Event& e, SDL_Window* window) {
    switch (e.type) {
    case SDL_KEYDOWN:
        return key_down(e.key);
    case SDL_TEXTINPUT:
        text_input(e.text.text);
        break;
    case SDL_MOUSEMOTION:
        if (!replay_active()) {
            pointer_to_driver(window, e.motion.x, e.motion.y);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (!replay_active()) {
            // The pointer is moved first, so that the button counts at the event's own position
            // even if no motion event came before it.
            pointer_to_driver(window, e.button.x, e.button.y);
            mouse_driver_button(driver_button(e.button.button), e.type == SDL_MOUSEBUTTONDOWN);
        }
        break;
    default:
        break;
    }
    return WINDOW_ASKS::NOTHING;
}

void display_input_reset() {
    swallow_text = 0;
}
