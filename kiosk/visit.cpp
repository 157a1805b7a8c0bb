// One visitor: the key's lock taken and its ballot made ready, the machine rebooted, a whole run
// of the terminal in the visit folder, then the ballot kept and delivered, and "vote saved"; a
// run whose start-up could not go on delivers nothing and frees the key.
#include <cstdio>
#include <unistd.h>

#include "kiosk/session.h"
#include "kiosk/text_screen.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "platform/runtime.h"

namespace {

// Refused before the visit: the message on the key screen, the key kept for another try.
int refuse(KIOSK& kiosk, KEY_MESSAGE message, const std::string& holder) {
    kiosk.screen.message = message;
    kiosk.screen.holder = holder;
    return -1;
}

// The terminal's own start-up, main loop and shutdown, in the visit folder; the reason the
// machine was asked to quit comes back in *reason. A visit going on at the close ends, as idle
// ends it, before the tally's margin does, by the close the worker knows as the visit runs.
int run_visit(const KIOSK& kiosk, PC_QUIT* reason) {
    pc_session.idle_quit_ms = kiosk.idle_ms;
    pc_session.quit_at_unix_ms = kiosk.folder->visit_end();
    int status = EXIT_BAD_DATA;
    if (chdir(visit_folder(kiosk.folder->places()).c_str()) == 0) {
        status = run_program(run_terminal, 1);
    } else {
        std::perror("quelp-kiosk: the visit folder");
    }
    if (chdir(kiosk.folder->places().data.c_str()) != 0) {
        std::perror("quelp-kiosk: the data folder");
    }
    pc_session.idle_quit_ms = 0;
    pc_session.quit_at_unix_ms = nullptr;
    *reason = pc_quit_reason();
    return status;
}

} // namespace

int visit(KIOSK& kiosk, const KEY_HASH& hash) {
    BALLOT_FOLDER& folder = *kiosk.folder;
    const BALLOT_PLACES& places = folder.places();
    // The clock stands still from here to the visit's first look at the keyboard, however
    // long the folder takes to answer.
    pc_reset();
    VISIT v;
    VISIT_START start = folder.begin_visit(hash);
    if (start.lock == LOCK_ANSWER::BUSY) {
        std::fprintf(stderr, "quelp-kiosk: a key in use at terminal %s was refused\n",
                     start.holder.c_str());
        return refuse(kiosk, KEY_MESSAGE::IN_USE, start.holder);
    }
    v.locked = start.lock == LOCK_ANSWER::TAKEN;
    std::string why;
    if (!prepare_visit(places, hash, start.copies, folder.now(), &v, &why)) {
        std::fprintf(stderr, "quelp-kiosk: no visit: %s\n", why.c_str());
        folder.end_visit(v);
        return refuse(kiosk, KEY_MESSAGE::NOT_KEPT, "");
    }
    kiosk.wrong_keys = 0;
    folder.shows(TERMINAL_SHOWS::VISIT);
    PC_QUIT reason;
    int status = run_visit(kiosk, &reason);
    pc_reset();
    int64_t ended = folder.now();
    bool ran = reached_main_loop(status);
    if (ran) {
        // The terminal's credits end without a line break: the next visit's start on a line of
        // their own.
        std::fputs("\n", stdout);
        std::fflush(stdout);
        finish_visit(places, v, ended); // a failure is said, the ballot kept for later
    } else {
        drop_visit(places);
    }
    folder.end_visit(v);
    if (ran) {
        folder.visit_ended(ended);
    }
    kiosk.screen = cleared(kiosk.screen);
    if (status != 0) {
        std::fprintf(stderr,
                     ran ? "quelp-kiosk: a visit ended with status %d; the kiosk stops\n"
                         : "quelp-kiosk: a visit could not start (status %d): nothing of it was "
                           "delivered and its key is free; the kiosk stops\n",
                     status);
        return status;
    }
    if (reason >= QUIT_WINDOW) {
        return 0;
    }
    // Ctrl+Alt+End ended the visit as Esc does; the code is asked for in place of "vote saved".
    kiosk.organiser_asked = reason == QUIT_ASKED;
    int next = kiosk.organiser_asked ? 0 : saved_screen(kiosk, v.returning);
    if (next == KEY_QUIT) {
        kiosk.organiser_asked = code_asked();
        return kiosk.organiser_asked ? -1 : 0;
    }
    // The next visitor may start typing at once: that key is the first of theirs.
    key_typed(kiosk.screen, next);
    return -1;
}

int saved_screen(KIOSK& kiosk, bool returning) {
    uint8_t* text = text_mode();
    int64_t start = pc_clock_ms();
    kiosk.folder->shows(TERMINAL_SHOWS::VOTE_SAVED);
    for (int64_t now = start; now - start < SAVED_SCREEN_MS; now = pc_clock_ms()) {
        hall_facts(kiosk);
        draw_saved_screen(kiosk.screen, returning,
                          int((SAVED_SCREEN_MS - (now - start)) * 1000 / SAVED_SCREEN_MS), text);
        if (kbhit()) {
            return getkey();
        }
    }
    return 0;
}
