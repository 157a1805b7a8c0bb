// The organisers' exit: after Ctrl+Alt+End, where the kiosk has an organisers' code, the code
// typed blind ends the kiosk; a visitor who tries gets the wrong keys' growing wait.
#include <cctype>
#include <cstdio>

#include "kiosk/session.h"
#include "kiosk/text_screen.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

// Runs the blind entry of the organisers' code as one loop: work out the countdown, draw, wait for
// a key, act on it. organisers_code judges a finished entry, ignoring letter case and never
// matching an empty code. Wrong entries go through wrong_key into the counters in KIOSK, so they
// lengthen the same countdown that wrong votekeys do.
bool organisers_code(const std::string& code, const std::string& typed) {
    if (code.empty() || code.size() != typed.size()) {
        return false;
    }
    for (size_t i = 0; i < code.size(); i++) {
        if (std::toupper(static_cast<unsigned char>(code[i])) !=
            std::toupper(static_cast<unsigned char>(typed[i]))) {
            return false;
        }
    }
    return true;
}

bool organisers_exit(KIOSK& kiosk) {
    ORGANISER_SCREEN s;
    // With off set, the first key leaves the loop, so organiser_code is dereferenced below only
    // when it holds a code.
    s.off = !kiosk.organiser_code || kiosk.organiser_code->empty();
    std::string typed;
    uint8_t* text = text_mode();
    kiosk.folder->shows(TERMINAL_SHOWS::KEY_SCREEN);
    for (int64_t last_key = pc_clock_ms();;) {
        int64_t now = pc_clock_ms();
        if (now - last_key >= ORGANISER_SCREEN_MS) {
            break;
        }
        int64_t next_try = next_try_ms(kiosk);
        // Rounded up, so 1 ms left still shows 1 and 2001 ms shows 3; zero means the wait is
        // really over.
        s.wait_seconds = next_try > now ? int((next_try - now + 999) / 1000) : 0;
        s.typed = typed.size();
        draw_organiser_screen(kiosk.screen, s, kiosk.folder->places().terminal, text);
        // Wakes at least once a second to redraw the countdown, sooner when the screen's own time
        // runs out.
        int key = key_until(std::min(now + 1000, last_key + ORGANISER_SCREEN_MS));
        if (key == KEY_QUIT && !code_asked()) {
            return true;
        }
        if (key <= 0) {
            continue;
        }
        // Keys ignored during the countdown count here too and keep the screen open.
        last_key = pc_clock_ms();
        if (key == KEY_ESC || s.off) {
            break;
        }
        if (s.wait_seconds > 0) {
            continue; // no try before the countdown's end
        }
        if (key == KEY_ENTER) {
            if (organisers_code(*kiosk.organiser_code, typed)) {
                std::fprintf(stderr,
                             "quelp-kiosk: the organisers' code was typed: the kiosk ends\n");
                return true;
            }
            std::fprintf(stderr, "quelp-kiosk: a wrong organisers' code was typed\n");
            wrong_key(kiosk, last_key);
            s.wrong = true;
            typed.clear();
        } else if (key == KEY_BACKSPACE) {
            if (!typed.empty()) {
                typed.pop_back();
            }
        } else if (key > ' ' && key < 0x7F && typed.size() < MAX_TYPED) {
            typed += char(key);
            s.wrong = false;
        }
    }
    kiosk.screen = cleared(kiosk.screen); // nothing of the exit shows on the key screen
    return false;
}
