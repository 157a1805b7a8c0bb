// Whether another client of the X server can take the keyboard and the pointer now, as a window
// manager's key bindings and menus need to: prints "keyboard free" or "keyboard held", then
// "pointer free" or "pointer held", giving back at once whatever it took. Status 1 without a
// display.
#include <X11/Xlib.h>
#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_grab_probe: no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    int keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
    }
    int pointer = XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                               None, None, CurrentTime);
    if (pointer == GrabSuccess) {
        XUngrabPointer(display, CurrentTime);
    }
    std::printf("keyboard %s\npointer %s\n", keyboard == GrabSuccess ? "free" : "held",
                pointer == GrabSuccess ? "free" : "held");
    XCloseDisplay(display);
    return 0;
}
