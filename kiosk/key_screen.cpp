// The key screen: the visitor types their votekey, sees it in block letters and submits it with
// Enter; an unknown key gets a message and another try, repeated ones a growing wait.
#include <algorithm>

#include "kiosk/disk.h"
#include "kiosk/hall.h"
#include "kiosk/session.h"
#include "kiosk/text_screen.h"
#include "platform/keyboard.h"
#include "platform/pc.h"

namespace {

constexpr int NO_KEY = 0;

bool key_character(int key) {
    return key > ' ' && key < 0x7F;
}

// When the key screen must be drawn again without a key: every second for the hall's facts,
// and sooner where something on it changes.
int64_t next_event_ms(const KIOSK& kiosk, int64_t now, int64_t last_key) {
    int64_t next = now + 1000;
    int64_t next_try = next_try_ms(kiosk);
    if (next_try > now) {
        // The countdown shows the seconds left rounded up, which change each time the time left
        // is a whole number of seconds, the last at the next try itself: the screen wakes then,
        // not a second after its last wake-up, which would show the count up to a second late.
        next = std::min(next, now + (next_try - now - 1) % 1000 + 1);
    }
    if (kiosk.screen.refused()) {
        next = std::min(next, std::max(now + 1, last_key + REFUSED_SHOWN_MS));
    }
    if (!kiosk.screen.typed.empty() && kiosk.idle_ms > 0) {
        next = std::min(next, std::max(now + 1, last_key + kiosk.idle_ms));
    }
    return next;
}

} // namespace

int key_until(int64_t until_ms) {
    while (pc_clock_ms() < until_ms) {
        if (kbhit()) {
            return getkey();
        }
    }
    return NO_KEY;
}

bool code_asked() {
    if (pc_quit_reason() != QUIT_ASKED) {
        return false;
    }
    pc_quit_answered();
    return true;
}

int64_t wrong_key_wait_ms(int wrong) {
    if (wrong <= FREE_WRONG_KEYS) {
        return 0;
    }
    int doublings = std::min(wrong - FREE_WRONG_KEYS - 1, 6);
    return std::min(FIRST_WAIT_MS << doublings, LONGEST_WAIT_MS);
}

int64_t next_try_ms(const KIOSK& kiosk) {
    return kiosk.last_wrong_ms + wrong_key_wait_ms(kiosk.wrong_keys);
}

bool typed_forgotten(const KEY_SCREEN& s, int64_t idle_ms, int64_t quiet_ms) {
    if (s.typed.empty()) {
        return false;
    }
    return (s.refused() && quiet_ms >= REFUSED_SHOWN_MS) || (idle_ms > 0 && quiet_ms >= idle_ms);
}

bool key_typed(KEY_SCREEN& s, int key) {
    if (key == KEY_ENTER) {
        return !s.typed.empty();
    }
    if (key == KEY_ESC) {
        s = cleared(s);
        return false;
    }
    if (key == KEY_BACKSPACE) {
        if (!s.typed.empty()) {
            s.typed.pop_back();
        }
    } else if (key_character(key) && normal_key_char(char(key)) != 0) {
        // A refused key is kept to be corrected; a new letter starts a new one.
        if (s.refused()) {
            s.typed.clear();
        }
        if (s.typed.size() < MAX_TYPED) {
            s.typed += normal_key_char(char(key));
        }
    } else {
        return false;
    }
    s.message = KEY_MESSAGE::NONE;
    return false;
}

void wrong_key(KIOSK& kiosk, int64_t now_ms) {
    if (now_ms - kiosk.last_wrong_ms > WRONG_KEYS_FORGIVEN_MS) {
        kiosk.wrong_keys = 0;
    }
    kiosk.wrong_keys++;
    kiosk.last_wrong_ms = now_ms;
    kiosk.screen.message = KEY_MESSAGE::UNKNOWN;
}

TERMINAL_SHOWS hall_facts(KIOSK& kiosk) {
    const BALLOT_FOLDER& folder = *kiosk.folder;
    std::optional<int64_t> closes = folder.closes();
    TERMINAL_SHOWS shows = key_screen_shows(closes, folder.now());
    kiosk.screen.closes = closes.value_or(0);
    kiosk.screen.closed = shows == TERMINAL_SHOWS::CLOSED;
    kiosk.screen.name_clash = folder.name_clash();
    return shows;
}

KEY_SCREEN_END key_screen(KIOSK& kiosk, KEY_HASH* key) {
    KEY_SCREEN& s = kiosk.screen;
    BALLOT_FOLDER& folder = *kiosk.folder;
    uint8_t* text = text_mode();
    int64_t last_key = pc_clock_ms();
    for (;;) {
        int64_t now = pc_clock_ms();
        // The spool is on the local disk, and the truth of what waits: the share worker
        // delivers from it beside this screen.
        s.waiting = int(names_ending(folder.places().spool, ".vte").size());
        int64_t next_try = next_try_ms(kiosk);
        s.wait_seconds = next_try > now ? int((next_try - now + 999) / 1000) : 0;
        if (typed_forgotten(s, kiosk.idle_ms, now - last_key)) {
            key_typed(s, KEY_ESC); // a key typed and left is not shown to the next visitor
        }
        folder.shows(hall_facts(kiosk));
        if (s.closed || s.name_clash) {
            s = cleared(s); // nothing typed stays behind a screen that takes no key
        }
        draw_key_screen(s, folder.places().terminal, text);
        int typed = key_until(next_event_ms(kiosk, now, last_key));
        if (typed == KEY_QUIT) {
            return code_asked() ? KEY_SCREEN_END::ORGANISER : KEY_SCREEN_END::KIOSK_ENDS;
        }
        if (typed == NO_KEY || s.wait_seconds > 0 || s.closed || s.name_clash) {
            continue; // keys typed during the countdown or after the close count for nothing
        }
        last_key = pc_clock_ms();
        if (!key_typed(s, typed) || voting_closed(folder.closes(), folder.now())) {
            continue;
        }
        // A look-alike typed for a letter of the key counts as that letter.
        if (std::optional<KEY_HASH> listed = terminal_key(kiosk.list, s.typed)) {
            *key = *listed;
            return KEY_SCREEN_END::VISIT;
        }
        wrong_key(kiosk, last_key);
    }
}
