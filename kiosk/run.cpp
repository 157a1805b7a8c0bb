// The kiosk from start to end: the key list and the data set checked, the store put right, the
// PC powered on once with the sound setup asked once, then visitors until the organiser ends it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "app/app.h"
#include "formats/data_file.h"
#include "kiosk/disk.h"
#include "kiosk/session.h"
#include "kiosk/signing.h"
#include "kiosk/text_screen.h"
#include "platform/midas.h"
#include "platform/pc.h"
#include "platform/runtime.h"

namespace {

// A key list the kiosk's user may not read: what to do, in the one line, for the user and group
// the kiosk runs as (quelp-kiosk under the package's service).
void say_unreadable(const std::string& keys) {
    const passwd* user = getpwuid(geteuid());
    const group* members = getgrgid(getegid());
    std::string group_name = members ? members->gr_name : std::to_string(getegid());
    std::fprintf(stderr,
                 "quelp-kiosk: %s: the user %s cannot read the key list; make it readable by the "
                 "group %s alone, as root: chgrp %s %s && chmod 0640 %s\n",
                 data_error(), user ? user->pw_name : std::to_string(geteuid()).c_str(),
                 group_name.c_str(), group_name.c_str(), keys.c_str(), keys.c_str());
}

// The terminal's own signing key, in its spool, made at its first start: its public key goes
// into the status, from which the organisers enrol it.
bool signing_key(BALLOT_PLACES* places) {
    const std::string path = places->spool + "/" + SIGNING_KEY_FILE;
    bool made = false;
    if (terminal_signing_key(path, &places->signer, &made) != 0) {
        std::fprintf(stderr, "quelp-kiosk: %s\n", data_error());
        return false;
    }
    if (made) {
        // Its first and last hex digits, as quelp-assets enrol shows the key it enrols.
        const PUBLIC_KEY key = places->signer.public_key();
        const std::string digits = hex(key.data(), key.size());
        std::fprintf(
            stderr,
            "quelp-kiosk: a new signing key for this terminal's ballots in %s (%s...%s): "
            "enrol it (quelp-assets enrol %s ENROLLED.txt) or its ballots will not count\n",
            path.c_str(), digits.substr(0, 8).c_str(), digits.substr(56).c_str(),
            places->folder.c_str());
    }
    return true;
}

int load(const KIOSK_OPTIONS& options, KIOSK* kiosk) {
    if (read_terminal_list(options.keys.c_str(), &kiosk->list) != 0) {
        if (errno == EACCES) {
            say_unreadable(options.keys);
        } else {
            std::fprintf(stderr, "quelp-kiosk: %s\n", data_error());
        }
        return EXIT_BAD_DATA;
    }
    if (kiosk->list.entries.empty()) {
        std::fprintf(stderr, "quelp-kiosk: %s: no keys\n", options.keys.c_str());
        return EXIT_BAD_DATA;
    }
    // No visitor's key is taken on a data set that no visit could run on: the terminal's own
    // line names the fault, before anything reaches the ballot folder.
    if (int status = run_program(check_data_set, 1); status != 0) {
        return status;
    }
    BALLOT_PLACES places{absolute_path("."),
                         absolute_path(options.ballots),
                         absolute_path(options.spool),
                         options.name,
                         {},
                         {},
                         {}};
    kiosk->idle_ms = int64_t(options.idle_minutes * 60000);
    kiosk->organiser_code = options.organiser_code;
    kiosk->screen.slots = std::min(kiosk->list.key_length, int(MAX_TYPED));
    kiosk->screen.party = text_mode_text(options.party.empty() ? kiosk->list.title : options.party);
    std::string why;
    if (!recover_spool(places, &why) || !name_run(&places, &why)) {
        std::fprintf(stderr, "quelp-kiosk: the spool cannot be made: %s\n", why.c_str());
        return EXIT_BAD_DATA;
    }
    if (!signing_key(&places)) {
        return EXIT_BAD_DATA;
    }
    kiosk->folder =
        std::make_unique<BALLOT_FOLDER>(std::move(places), kiosk_version(), time(nullptr));
    kiosk->folder->first_look();
    return -1;
}

// The kiosk whose sound setup runs, as a program of the machine's takes nothing but its count.
KIOSK* starting = nullptr;

// The kit's own start-up as the terminal takes it, once: a confirmed setup stays for every
// visit while the PC is on. While its screen shows, the status says so.
int sound_setup(int argcount) {
    MIDASstartup();
    if (argcount > 1 || !MIDASdetectSoundCard()) {
        starting->folder->shows(TERMINAL_SHOWS::SOUND_SETUP);
    }
    bool ready = sound_configured(argcount);
    MIDASclose();
    return ready ? 0 : EXIT_SETUP_CANCELLED;
}

int visitors(KIOSK& kiosk) {
    for (;;) {
        KEY_HASH key;
        KEY_SCREEN_END end =
            kiosk.organiser_asked ? KEY_SCREEN_END::ORGANISER : key_screen(kiosk, &key);
        kiosk.organiser_asked = false;
        if (end == KEY_SCREEN_END::KIOSK_ENDS) {
            return 0;
        }
        if (end == KEY_SCREEN_END::ORGANISER) {
            if (organisers_exit(kiosk)) {
                return 0;
            }
            continue;
        }
        int status = visit(kiosk, key);
        if (status >= 0) {
            return status;
        }
    }
}

} // namespace

int run_kiosk(const KIOSK_OPTIONS& options) {
    KIOSK kiosk;
    int status = load(options, &kiosk);
    if (status >= 0) {
        return status;
    }
    pc_session.fullscreen = !options.windowed;
    pc_session.kiosk_keys = true;
    pc_session.organiser_asks = kiosk.organiser_code.has_value();
    if (!pc_power_on()) {
        kiosk.folder->shows(TERMINAL_SHOWS::STOPPED); // written as the worker ends, with kiosk
        return pc_setting_failed() ? EXIT_BAD_SETTING : EXIT_NO_DISPLAY;
    }
    install_new_handler();
    pc_session.keep_sound_setup = true;
    pc_session.screenshot_folder =
        options.screenshots.empty() ? "" : absolute_path(options.screenshots);
    starting = &kiosk;
    status = run_program(sound_setup, options.sound_setup ? 2 : 1);
    starting = nullptr;
    if (status == 0) {
        status = visitors(kiosk);
    }
    pc_power_off();
    if (!kiosk.folder->close()) {
        // Its worker is held up in a call that may never return, and a thread in it would
        // keep the process: ended here, what this process had to do done. An unfinished
        // delivery left the spool's copy, which the next start delivers again.
        std::fprintf(stderr,
                     "quelp-kiosk: the ballot folder %s does not answer: %zu ballots wait in %s "
                     "for the next start\n",
                     kiosk.folder->places().folder.c_str(),
                     names_ending(kiosk.folder->places().spool, ".vte").size(),
                     kiosk.folder->places().spool.c_str());
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}
