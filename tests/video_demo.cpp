// A look at both display drivers in a real window: a moving test picture through whichever
// driver the search picks (QUELP_VIDEO=vga forces the tweaked mode), with a light marker
// that follows the mouse record. Esc or closing the window ends it.
#include <cstdio>

#include "mouse/mouse.h"
#include "platform/dpmi.h"
#include "platform/keyboard.h"
#include "platform/pc.h"
#include "render/scene.h"
#include "video/drivers.h"

namespace {

uint16_t rgb(int r, int g, int b) {
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

// Eight colour bars over the top half; red, green, blue and grey ramps below.
uint16_t test_card(int x, int y) {
    if (y < 120) {
        int bar = x / 40;
        return rgb(bar & 4 ? 0 : 255, bar & 2 ? 0 : 255, bar & 1 ? 0 : 255);
    }
    int level = x * 255 / 319;
    switch ((y - 120) / 30) {
    case 0:
        return rgb(level, 0, 0);
    case 1:
        return rgb(0, level, 0);
    case 2:
        return rgb(0, 0, level);
    default:
        return rgb(level, level, level);
    }
}

// A mid-grey square sweeping across the card shows that frames keep coming.
bool in_sweep(int x, int y, int frame) {
    int left = frame * 2 % (SCREEN_W + 40) - 40;
    return x >= left && x < left + 40 && y >= 100 && y < 140;
}

// A pale yellow disc with a dark rim, so it stands out on any bar.
uint16_t marker(int dx, int dy, uint16_t under) {
    int d2 = dx * dx + dy * dy;
    if (d2 <= 25) {
        return rgb(255, 255, 200);
    }
    return d2 <= 49 ? rgb(0, 0, 0) : under;
}

void draw(int frame) {
    int mx = mouse_data->x;
    int my = mouse_data->y;
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            uint16_t v = in_sweep(x, y, frame) ? rgb(128, 128, 128) : test_card(x, y);
            dblbuffer[y * SCREEN_W + x] = marker(x - mx, y - my, v);
        }
    }
}

int run() {
    nearptr_enable();
    if (mouse_detect() == 0) {
        std::fputs("Where's the mouse ?!\n", stderr);
        return 10;
    }
    if (ll_init() != 0 || install_rm_mouse_handler() != 0) {
        std::fputs("video_demo: no display or no conventional memory\n", stderr);
        return 1;
    }
    std::printf("driver: %s\n", _showscreen == showscreen_fake1 ? "vga" : "vesa");
    std::fflush(stdout);
    for (int frame = 0; !pc_quit_requested(); ++frame) {
        draw(frame);
        showscreen();
        if (kbhit() && getkey() == KEY_ESC) {
            break;
        }
    }
    uninstall_rm_mouse_handler();
    ll_exit();
    nearptr_disable();
    return 0;
}

} // namespace

int main() {
    if (!pc_power_on()) {
        return 1;
    }
    int status = run();
    pc_power_off();
    return status;
}
