// The SDL window that shows what the card shows: on the chosen monitor, at the largest whole
// factor that fits it, full screen when asked or on F11 and Alt+Enter (not in the kiosk, whose
// full screen holds the keyboard and pointer); its events read, and waited for.
#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/machine/display_parts.h"
#include "platform/machine/x_scaling.h"
#include "platform/pc.h"

namespace {

SDL_Window* window;
int window_scale; // the factor of the window when it is not full screen

// A window manager makes the window cover the monitor when asked; without one (a bare X
// server, as a party's terminal runs) nobody does, so the window is first moved and sized onto
// the monitor itself, while SDL still passes such requests on (it keeps them for later once the
// window is full screen). Under a window manager that changes nothing.
void enter_fullscreen() {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(pc_config.display, &bounds) == 0) {
        SDL_SetWindowSize(window, bounds.w, bounds.h);
        SDL_SetWindowPosition(window, bounds.x, bounds.y);
    }
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    display_repaint();
}

void leave_fullscreen() {
    SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowSize(window, FRAME_WIDTH * window_scale, FRAME_HEIGHT * window_scale);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(pc_config.display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(pc_config.display));
    display_repaint();
}

// The kiosk's full screen takes the keyboard and the pointer from every other client, which SDL
// holds whenever the window has the focus.
void hold_input() {
    if (pc_session.kiosk_keys) {
        SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "1");
        SDL_SetWindowGrab(window, SDL_TRUE);
    }
}

void window_event(const SDL_WindowEvent& w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
        display_repaint();
        break;
    case SDL_WINDOWEVENT_CLOSE:
        quit_request();
        break;
    default:
        break;
    }
}

void toggle_fullscreen() {
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) {
        leave_fullscreen();
    } else {
        enter_fullscreen();
    }
}

void handle(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        quit_request();
        break;
    case SDL_WINDOWEVENT:
        window_event(e.window);
        break;
    default:
        if (display_input(e, window) == WINDOW_ASKS::FULL_SCREEN_OR_BACK) {
            toggle_fullscreen();
        }
        break;
    }
}

// The largest whole factor up to the one asked for that the monitor's usable area holds; a
// factor asked for in QUELP_SCALE that does not fit is said.
int fitting_scale() {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(pc_config.display, &usable) != 0) {
        return pc_config.scale;
    }
    int fit = std::max(1, std::min(usable.w / FRAME_WIDTH, usable.h / FRAME_HEIGHT));
    if (pc_config.scale <= fit) {
        return pc_config.scale;
    }
    if (pc_config.scale_given) {
        std::fprintf(stderr, "quelp: QUELP_SCALE=%d does not fit the %dx%d screen: scale %d\n",
                     pc_config.scale, usable.w, usable.h, fit);
    }
    return fit;
}

bool display_exists() {
    int count = SDL_GetNumVideoDisplays();
    if (pc_config.display < count) {
        return true;
    }
    std::fprintf(stderr, "quelp: QUELP_DISPLAY=%d: the display has %d monitor%s, 0 to %d\n",
                 pc_config.display, count, count == 1 ? "" : "s", count - 1);
    return false;
}

} // namespace

DISPLAY_OPENED display_open() {
    if (!display_frames_prepare()) {
        return DISPLAY_FAILED;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    quiet_libraries();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "quelp: cannot open the display: %s\n", SDL_GetError());
        return DISPLAY_FAILED;
    }
    // SDL falls back to its invisible offscreen driver when it finds no display; a terminal
    // nobody can see would wait for votes forever, so only an explicit request gets it.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "offscreen") == 0 && !SDL_getenv("SDL_VIDEODRIVER")) {
        std::fprintf(stderr, "quelp: cannot open the display: no display found (set DISPLAY, or "
                             "SDL_VIDEODRIVER=dummy to run without one)\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return DISPLAY_FAILED;
    }
    if (!display_exists()) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return DISPLAY_BAD_SETTING;
    }
    // X11's own shared-memory framebuffer costs less processor than a GL texture.
    if (driver && std::strcmp(driver, "x11") == 0 &&
        !SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION)) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    window_scale = fitting_scale();
    int centred = int(SDL_WINDOWPOS_CENTERED_DISPLAY(pc_config.display));
    window = SDL_CreateWindow("quelp", centred, centred, FRAME_WIDTH * window_scale,
                              FRAME_HEIGHT * window_scale, SDL_WINDOW_RESIZABLE);
    if (!window) {
        std::fprintf(stderr, "quelp: cannot open a window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return DISPLAY_FAILED;
    }
    if (pc_config.fullscreen) {
        enter_fullscreen();
        hold_input();
    }
    x_scaling_open(window);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    display_scan_out_reset();
    display_input_reset();
    return DISPLAY_OPEN;
}

void display_close() {
    if (!window) {
        return;
    }
    x_scaling_close();
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool display_scan_out(bool look) {
    return window && display_scan_out_into(window, look);
}

bool display_events() {
    if (!window) {
        return false;
    }
    SDL_Event e;
    bool any = false;
    while (SDL_PollEvent(&e)) {
        handle(e);
        any = true;
    }
    return any;
}

// The drivers that wait for their events without polling; SDL polls the others every
// millisecond, which costs more than looking at every refresh.
bool display_waits() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return window && driver && !replay_active() &&
           (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

bool display_wait(refresh_clock::time_point until) {
    if (!display_waits()) {
        return false;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - refresh_clock::now());
    if (left.count() > 0) {
        SDL_WaitEventTimeout(nullptr, int(left.count()));
    }
    return true;
}
