// The main loop, from the first frame to Esc (or a closed window, or a signal), and the parts
// of shutdown that belong to the application: its buffers, the ballot file and the credits.
#include <cstdio>
#include <unistd.h>

#include "app/terminal.h"
#include "mouse/mouse.h"
#include "platform/dpmi.h"
#include "platform/runtime.h"
#include "video/video.h"

namespace {

const char credits[] = "(c) 2026 quelp crew & friends \n"
                       " Music: the quelp synth \n"
                       " GFX : quelp-assets \n"
                       " Code&Font : the quelp crew";

} // namespace

void main_loop() {
    while (!exit_program) {
        get_event();
        if (act_rank != -1) {
            vote(act_compo, act_rank);
            restore_rank(act_rank);
            act_rank = -1;
            // Every completed entry reaches the disk at once: a power cut loses nothing.
            save_ballot();
        }
        if (light_changed == 1) {
            mat2wpal(bpalette, reinterpret_cast<const uint8_t*>(&my_light));
            light_changed = 0;
        }
    }
}

void free_buffers() {
    xfree(hightmap);
    xfree(compo_bundo);
    xfree(rank_bundo);
    for (uint8_t* original : rank_originals) {
        xfree(original);
    }
}

int close_ballot() {
    int saved = save_ballot();
    close(votefile);
    votefile = -1;
    return saved;
}

int shut_down(MIDASmodule module) {
    if (module) {
        MIDASstopModule(module);
    }
    MIDASclose();
    sound_on = 0;
    free_buffers();
    int saved = close_ballot();
    uninstall_rm_mouse_handler();
    ll_exit();
    display_on = 0;
    nearptr_disable();
    std::fputs(credits, stdout);
    std::fflush(stdout);
    if (!module) {
        std::fprintf(stderr,
                     "quelp: %s: no music module could be played; the terminal ran silent\n",
                     MUSIC_FILE);
    }
    // Votes the disk does not hold are no normal end, whatever the visitor saw.
    return saved == 0 ? 0 : EXIT_NOT_SAVED;
}
