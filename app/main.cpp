// The ballot terminal's entry: start-up in its fixed order (each step relies on the ones before
// it), the main loop, and shutdown, which writes the ballot back and prints the credits.
#include <cstdio>

#include "app/app.h"
#include "mouse/mouse.h"
#include "platform/dpmi.h"
#include "platform/pc.h"
#include "platform/runtime.h"

int main(int argcount, char** args) {
    (void)args; // only the count matters
    if (!pc_power_on()) {
        return EXIT_NO_DISPLAY;
    }
    install_new_handler();
    nearptr_enable();
    mouse_avail = int16_t(mouse_detect());
    if (mouse_avail == 0) {
        std::fputs("Where's the mouse ?!", stderr);
        nearptr_disable();
        pc_power_off();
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
    shut_down(module);
}
