// The ballot terminal's entry: start-up in its fixed order (each step relies on the ones before
// it), the main loop, and shutdown, which writes the ballot back and prints the credits.
#include <cstdio>

#include "app/app.h"
#include "mouse/mouse.h"
#include "platform/dpmi.h"
#include "platform/midas.h"
#include "platform/pc.h"
#include "platform/runtime.h"
#include "video/video.h"

namespace {

// Detection is skipped when the command line asks for the setup screen.
MIDASmodule start_sound(int argcount) {
    MIDASstartup();
    bool configured = argcount > 1 ? MIDASconfig() : MIDASdetectSoundCard() || MIDASconfig();
    if (!configured) {
        startup_failure(EXIT_SETUP_CANCELLED, "");
    }
    sound_on = 1;
    if (!MIDASinit()) {
        return nullptr; // no device to play through
    }
    return MIDASloadModule("injust2.s3m");
}

void start_display() {
    if (ll_init() != 0) {
        startup_failure(EXIT_NO_DISPLAY, "No display driver: the transfer buffer is too small");
    }
    display_on = 1;
}

void load_scene() {
    renderer_init(20);
    loadgfx("quelp", bpalette, &screen, hightmap);
    hight2bump(hightmap);
    my_light = RGBTRIPEL{250, 250, 0};
    mat2wpal(bpalette, reinterpret_cast<const uint8_t*>(&my_light));
    load_compo_font("quelp.bft");
    load_nfont("quelp.ft", &rank_font);
    load_compos();
    capture_rank_originals();
}

void start_mouse_routine() {
    if (install_rm_mouse_handler() != 0) {
        startup_failure(EXIT_NO_MOUSE, "No conventional memory left for the mouse routine");
    }
}

void shut_down(MIDASmodule module) {
    if (module) {
        MIDASstopModule(module);
    }
    MIDASclose();
    free_buffers();
    close_ballot();
    uninstall_rm_mouse_handler();
    ll_exit();
    nearptr_disable();
    pc_power_off();
    std::fputs(credits, stdout);
    std::fflush(stdout);
    if (!module) {
        std::fputs("injust2.s3m: no music module could be played; the terminal ran silent\n",
                   stderr);
    }
}

} // namespace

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
