// The terminal's one run: start-up in its fixed order (each step relies on the ones before
// it), the main loop, and shutdown, which writes the ballot back and prints the credits.
#include <cstdio>

#include "app/terminal.h"
#include "mouse/mouse.h"
#include "platform/dpmi.h"

int run_terminal(int argcount) {
    nearptr_enable();
    mouse_avail = int16_t(mouse_detect());
    if (mouse_avail == 0) {
        std::fputs("Where's the mouse ?!", stderr);
        nearptr_disable();
        return EXIT_NO_MOUSE;
    }
    MIDASmodule module = start_sound(argcount);
    start_display();
    alloc_buffers();
    act_rank = -1;
    act_compo = -1;
    load_scene();
    start_mouse_routine();
    exit_program = 0;
    if (module) {
        MIDASplayModule(module, 0);
    }
    screen_changed = 1;
    main_loop();
    return shut_down(module);
}
