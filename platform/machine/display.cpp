// The SDL window that shows what the card shows: whole-factor scaling of the 4:3 frame,
// letterbox, full screen on F11 or Alt+Enter (with or without a window manager, and not in the
// kiosk, whose full screen holds the keyboard and pointer), on the chosen monitor, F12
// screenshots, recorded frames, the organiser's quit keys, and the window's keys and mouse turned
// into BIOS keys and mouse driver input.
#include <SDL.h>
#include <SDL_image.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"
#include "platform/machine/vga.h"
#include "platform/machine/x_scaling.h"
#include "platform/pc.h"

namespace {

SDL_Window* window;
int window_scale;   // the factor of the window when it is not full screen
bool surface_fresh; // the letterbox must be painted again
bool shown_valid;
std::vector<uint8_t> shown_source;
SCREEN_PICTURE picture;
std::string frames_dir;
int frame_number;
int swallow_text; // the text a keypad or Ctrl key also produces, already handled
uint64_t frames_shown;
std::vector<uint32_t> line_buffer; // one widened line of the frame

// The window surface whose pixels show the hicolor frame in shown_source, or the X server's
// copy that the window shows widened, so that a scan-out compares the card's frame with that
// one copy and passes on only what changed: blocks of HELD_BLOCK pixels. Forgotten whenever
// anything else paints the window.
constexpr int HELD_BLOCK = 8;
struct HELD_WINDOW {
    const SDL_Surface* surface = nullptr;
    const void* pixels = nullptr;
    bool by_server = false;
};
HELD_WINDOW held;

int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Written under a hidden name, then renamed: whoever watches the folder (an organiser's
// script picking up screenshots, a test counting frames) never reads half a picture.
bool save_png(const SCREEN_PICTURE& p, const std::string& path) {
    size_t slash = path.rfind('/') + 1; // 0 without a slash
    std::string part = path.substr(0, slash) + "." + path.substr(slash) + ".part";
    SDL_Surface* s =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(p.pixels.data()), p.width,
                                           p.height, 32, p.width * 4, SDL_PIXELFORMAT_RGB888);
    bool ok = s && IMG_SavePNG(s, part.c_str()) == 0;
    SDL_FreeSurface(s);
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        SDL_SetError("%s", std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "quelp: cannot write %s: %s\n", path.c_str(), SDL_GetError());
        unlink(part.c_str());
    }
    return ok;
}

// In the kiosk the folder is the organiser's, and text mode (a key typed, or a ballot's own
// screen) is never shot.
void screenshot() {
    std::string folder;
    if (pc_session.kiosk_keys) {
        if (pc_session.screenshot_folder.empty() || vga_mode() == 3) {
            return;
        }
        folder = pc_session.screenshot_folder + "/";
    }
    char name[32];
    for (int n = 1; n <= 9999; n++) {
        std::snprintf(name, sizeof name, "quelp-%04d.png", n);
        if (access((folder + name).c_str(), F_OK) != 0) {
            vga_picture(picture);
            save_png(picture, folder + name);
            return;
        }
    }
    std::fprintf(stderr, "quelp: no free screenshot name left\n");
}

void record_frame() {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05d.png", frame_number++);
    save_png(picture, frames_dir + name);
}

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
    surface_fresh = true;
}

void leave_fullscreen() {
    SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowSize(window, FRAME_WIDTH * window_scale, FRAME_HEIGHT * window_scale);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(pc_config.display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(pc_config.display));
    surface_fresh = true;
}

// The kiosk's full screen takes the keyboard and the pointer from every other client, which SDL
// holds whenever the window has the focus.
void hold_input() {
    if (pc_session.kiosk_keys) {
        SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "1");
        SDL_SetWindowGrab(window, SDL_TRUE);
    }
}

void toggle_fullscreen() {
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) {
        leave_fullscreen();
    } else {
        enter_fullscreen();
    }
}

// Ctrl+Alt+End: neither X nor the usual desktops take it, and no visitor types it by chance.
bool organiser_keys(const SDL_KeyboardEvent& k) {
    uint16_t mod = k.keysym.mod;
    return k.keysym.sym == SDLK_END && (mod & KMOD_CTRL) && (mod & KMOD_ALT);
}

// Nearest neighbour into the frame rectangle, clipped to the surface; rows that repeat a
// source row are copied from the row above.
void scale_into(const SCREEN_PICTURE& p, uint8_t* pixels, int pitch, int sw, int sh) {
    DISPLAY_RECT r = display_frame_rect(sw, sh);
    int x0 = std::max(0, -r.x), x1 = std::min(r.w, sw - r.x);
    int y0 = std::max(0, -r.y), y1 = std::min(r.h, sh - r.y);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    std::vector<int> column(size_t(x1 - x0));
    for (int ox = x0; ox < x1; ox++) {
        column[size_t(ox - x0)] = int(int64_t(ox) * p.width / r.w);
    }
    int previous = -1;
    uint32_t* previous_row = nullptr;
    for (int oy = y0; oy < y1; oy++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(r.y + oy) * pitch) + r.x + x0;
        int sy = int(int64_t(oy) * p.height / r.h);
        if (sy == previous) {
            std::memcpy(row, previous_row, column.size() * 4);
        } else {
            const uint32_t* src = &p.pixels[size_t(sy) * p.width];
            for (size_t i = 0; i < column.size(); i++) {
                row[i] = src[column[i]] | 0xFF000000u;
            }
        }
        previous = sy;
        previous_row = row;
    }
}

bool surface_is_xrgb(const SDL_Surface* s) {
    const SDL_PixelFormat* f = s->format;
    return f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF;
}

// The hicolor frame at a whole factor: the path that runs at every retrace while the
// program shows frames. The conversion is plain arithmetic, so the compiler vectorises it;
// the factor is a template argument for the common sizes, so the widening unrolls.
void convert_row(const uint16_t* src, uint32_t* out) {
    for (int x = 0; x < FRAME_WIDTH; x++) {
        out[x] = 0xFF000000u | hicolor_rgb(src[x]);
    }
}

template <int S> void widen_row(const uint16_t* src, uint32_t* out, int s) {
    alignas(16) uint32_t converted[FRAME_WIDTH];
    convert_row(src, converted);
    const int n = S ? S : s;
    for (int x = 0; x < FRAME_WIDTH; x++, out += n) {
        for (int k = 0; k < n; k++) {
            out[k] = converted[x];
        }
    }
}

// The window's pixels are only ever written: streaming stores spare the processor reading
// every line into its cache first, which costs as much as the writing.
void store_line(uint8_t* to, const uint32_t* line, size_t bytes) {
#ifdef __SSE2__
    if ((reinterpret_cast<uintptr_t>(to) & 15) == 0 && bytes % 16 == 0) {
        auto* out = reinterpret_cast<__m128i*>(to);
        auto* in = reinterpret_cast<const __m128i*>(line);
        for (size_t i = 0; i < bytes / 16; i++) {
            _mm_stream_si128(out + i, _mm_load_si128(in + i));
        }
        return;
    }
#endif
    std::memcpy(to, line, bytes);
}

#ifdef __SSE2__
// Four hicolor pixels as four 0xFFRRGGBB, each channel widened as hicolor_rgb does.
__m128i widen_four(const uint16_t* src) {
    __m128i v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                   _mm_setzero_si128());
    __m128i r = _mm_srli_epi32(v, 11);
    __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(63));
    __m128i b = _mm_and_si128(v, _mm_set1_epi32(31));
    r = _mm_or_si128(_mm_slli_epi32(r, 3), _mm_srli_epi32(r, 2));
    g = _mm_or_si128(_mm_slli_epi32(g, 2), _mm_srli_epi32(g, 4));
    b = _mm_or_si128(_mm_slli_epi32(b, 3), _mm_srli_epi32(b, 2));
    __m128i rg = _mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(g, 8));
    return _mm_or_si128(_mm_or_si128(rg, b), _mm_set1_epi32(int(0xFF000000u)));
}

// The default 3x window: pixels [from, to) of a frame row (a multiple of four) widened in
// registers and streamed into the three window lines from `line`, 16-byte aligned, with no line
// buffer in between.
void store_row_x3(const uint16_t* row, int from, int to, uint8_t* line, size_t pitch) {
    for (int x = from; x < to; x += 4) {
        __m128i p = widen_four(row + x);
        __m128i a = _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 0, 0));
        __m128i b = _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 1, 1));
        __m128i c = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 2));
        for (int k = 0; k < 3; k++) {
            auto* out = reinterpret_cast<__m128i*>(line + k * pitch + size_t(x) * 12);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
        }
    }
}
#endif

// Which blocks of a frame row differ from the row the window shows (all of them without one);
// the shown row takes them. Returns whether any does.
bool changed_blocks(const uint16_t* row, uint16_t* shown, bool* changed) {
    bool any = false;
    for (int b = 0; b < FRAME_WIDTH / HELD_BLOCK; b++) {
        const size_t at = size_t(b) * HELD_BLOCK, bytes = HELD_BLOCK * sizeof(uint16_t);
        changed[b] = !shown || std::memcmp(row + at, shown + at, bytes) != 0;
        if (changed[b] && shown) {
            std::memcpy(shown + at, row + at, bytes);
        }
        any |= changed[b];
    }
    return any;
}

// Only the blocks that differ from the frame the window shows (`shown`, which takes them) are
// stored; without it, all. A light moving over the scene changes most of a frame's blocks but
// not all, and the stores are most of the scan-out's cost. Returns whether anything was stored.
bool scale_hicolor(const SDL_Surface* surface, DISPLAY_RECT r, uint16_t* shown) {
    int s = r.w / FRAME_WIDTH;
    const uint16_t* lfb = reinterpret_cast<const uint16_t*>(vga_lfb());
    auto widen = s == 1   ? widen_row<1>
                 : s == 2 ? widen_row<2>
                 : s == 3 ? widen_row<3>
                 : s == 4 ? widen_row<4>
                          : widen_row<0>;
    line_buffer.resize(size_t(r.w) + 4);
    uint32_t* line = line_buffer.data() +
                     ((16 - (reinterpret_cast<uintptr_t>(line_buffer.data()) & 15)) & 15) / 4;
    bool any = false;
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const size_t block_bytes = size_t(HELD_BLOCK) * s * 4;
    bool changed[FRAME_WIDTH / HELD_BLOCK + 1];
    uint8_t* frame_origin = pixels + size_t(r.y) * surface->pitch + size_t(r.x) * 4;
#ifdef __SSE2__
    bool in_registers =
        s == 3 && (reinterpret_cast<uintptr_t>(frame_origin) & 15) == 0 && surface->pitch % 16 == 0;
#else
    bool in_registers = false;
#endif
    for (int y = 0; y < FRAME_HEIGHT; y++) {
        const uint16_t* row = lfb + y * FRAME_WIDTH;
        if (!changed_blocks(row, shown ? shown + y * FRAME_WIDTH : nullptr, changed)) {
            continue;
        }
        any = true;
        uint8_t* at = frame_origin + size_t(y) * s * surface->pitch;
        if (!in_registers) {
            widen(row, line, s);
        }
        changed[FRAME_WIDTH / HELD_BLOCK] = false;
        for (int b = 0; b < FRAME_WIDTH / HELD_BLOCK;) {
            int end = b;
            while (changed[end]) {
                end++;
            }
#ifdef __SSE2__
            if (in_registers && end > b) {
                store_row_x3(row, b * HELD_BLOCK, end * HELD_BLOCK, at, size_t(surface->pitch));
            }
#endif
            for (int k = 0; !in_registers && end > b && k < s; k++) {
                store_line(at + size_t(k) * surface->pitch + size_t(b) * block_bytes,
                           line + size_t(b) * HELD_BLOCK * s, size_t(end - b) * block_bytes);
            }
            b = end + 1;
        }
    }
#ifdef __SSE2__
    _mm_sfence();
#endif
    return any;
}

bool frame_inside(const SDL_Surface* s) {
    DISPLAY_RECT r = display_frame_rect(s->w, s->h);
    return r.x >= 0 && r.y >= 0 && r.x + r.w <= s->w && r.y + r.h <= s->h;
}

// The whole hicolor frame and the border to the X server, which widens it; false if the server
// failed (the scaling is then over).
bool draw_by_server() {
    int w, h;
    SDL_GetWindowSize(window, &w, &h);
    DISPLAY_RECT r = display_frame_rect(w, h);
    const auto* lfb = reinterpret_cast<const uint16_t*>(vga_lfb());
    for (int y = 0; y < FRAME_HEIGHT; y++) {
        std::memcpy(x_scaling_row(y), lfb + y * FRAME_WIDTH, MODE_136_PITCH);
    }
    x_scaling_border(r, w, h);
    return x_scaling_show({0, 0, FRAME_WIDTH, FRAME_HEIGHT}, r);
}

// Draws the picture, making it from the card first unless the caller already has.
void draw(bool picture_made) {
    held = HELD_WINDOW{};
    if (x_scaling_active() && vga_mode() == MODE_136) {
        if (draw_by_server()) {
            held.by_server = true;
            surface_fresh = false;
            return;
        }
        surface_fresh = true; // the surface takes the whole window over
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface) {
        return;
    }
    if (surface_fresh) {
        SDL_FillRect(surface, nullptr, 0);
    }
    surface_fresh = false;
    bool direct = surface_is_xrgb(surface);
    bool fast = direct && vga_mode() == MODE_136 && frame_inside(surface);
    if (!fast && !picture_made) {
        vga_picture(picture);
    }
    SDL_Surface* target = direct ? surface
                                 : SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32,
                                                                  SDL_PIXELFORMAT_ARGB8888);
    if (!target) {
        return;
    }
    SDL_LockSurface(target);
    if (fast) {
        scale_hicolor(target, display_frame_rect(target->w, target->h), nullptr);
        held = HELD_WINDOW{surface, surface->pixels};
    } else {
        scale_into(picture, static_cast<uint8_t*>(target->pixels), target->pitch, target->w,
                   target->h);
    }
    SDL_UnlockSurface(target);
    if (!direct) {
        SDL_BlitSurface(target, nullptr, surface, nullptr);
        SDL_FreeSurface(target);
    }
    SDL_UpdateWindowSurface(window);
}

void pointer_to_driver(int wx, int wy) {
    int ww, wh;
    SDL_GetWindowSize(window, &ww, &wh);
    int fx, fy;
    display_window_to_frame(wx, wy, ww, wh, &fx, &fy);
    mouse_driver_move(fx, fy);
}

int driver_button(uint8_t sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return -1;
    }
}

// The platform's own keys never reach the program.
bool platform_key(const SDL_KeyboardEvent& k) {
    SDL_Keycode key = k.keysym.sym;
    if (organiser_keys(k)) {
        if (!k.repeat) {
            quit_request_for(pc_session.organiser_asks ? QUIT_ASKED : QUIT_ORGANISER);
        }
        return true;
    }
    if (key == SDLK_F11 || (key == SDLK_RETURN && (k.keysym.mod & KMOD_ALT))) {
        if (!k.repeat && !pc_session.kiosk_keys) {
            toggle_fullscreen();
        }
        return true;
    }
    if (key == SDLK_F12) {
        if (!k.repeat) {
            screenshot();
        }
        return true;
    }
    return false;
}

void key_down(const SDL_KeyboardEvent& k) {
    swallow_text = 0;
    if (!replay_active()) {
        input_seen();
    }
    if (platform_key(k) || replay_active()) {
        return;
    }
    int code = bios_key_code(k.keysym.sym, k.keysym.mod);
    if (!code) {
        return;
    }
    keyboard_push(code);
    bool ctrl_letter = code >= 1 && code <= 26;
    swallow_text = ctrl_letter ? 'a' + code - 1 : code;
}

uint32_t next_codepoint(const unsigned char*& s) {
    uint32_t c = *s++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    for (; extra > 0 && (*s & 0xC0) == 0x80; extra--) {
        c = c << 6 | (*s++ & 0x3F);
    }
    return c;
}

void text_input(const char* text) {
    if (replay_active()) {
        return;
    }
    for (auto s = reinterpret_cast<const unsigned char*>(text); *s;) {
        uint32_t c = next_codepoint(s);
        bool echo = swallow_text && (c == uint32_t(swallow_text) ||
                                     (swallow_text >= 'a' && c == uint32_t(swallow_text - 32)));
        swallow_text = 0;
        if (echo) {
            continue;
        }
        if (int code = bios_text_code(c)) {
            keyboard_push(code);
        }
    }
}

void window_event(const SDL_WindowEvent& w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
        surface_fresh = true;
        break;
    case SDL_WINDOWEVENT_CLOSE:
        quit_request();
        break;
    default:
        break;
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
    case SDL_KEYDOWN:
        key_down(e.key);
        break;
    case SDL_TEXTINPUT:
        text_input(e.text.text);
        break;
    case SDL_MOUSEMOTION:
        if (!replay_active()) {
            pointer_to_driver(e.motion.x, e.motion.y);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (!replay_active()) {
            pointer_to_driver(e.button.x, e.button.y);
            mouse_driver_button(driver_button(e.button.button), e.type == SDL_MOUSEBUTTONDOWN);
        }
        break;
    default:
        break;
    }
}

bool prepare_frames_dir() {
    const char* dir = std::getenv("QUELP_FRAMES");
    frames_dir = dir && *dir ? dir : "";
    frame_number = 0;
    if (frames_dir.empty()) {
        return true;
    }
    // Programs run in folders of their own (the kiosk's visits): the frames stay in one.
    char here[4096];
    if (frames_dir[0] != '/' && getcwd(here, sizeof here)) {
        frames_dir = std::string(here) + "/" + frames_dir;
    }
    struct stat st {};
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "quelp: QUELP_FRAMES: cannot create %s: %s\n", dir,
                     std::strerror(errno));
        return false;
    }
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || access(dir, W_OK) != 0) {
        std::fprintf(stderr, "quelp: QUELP_FRAMES: %s is no writable directory\n", dir);
        return false;
    }
    return true;
}

} // namespace

DISPLAY_RECT display_frame_rect(int width, int height) {
    int scale = std::max(1, std::min(width / FRAME_WIDTH, height / FRAME_HEIGHT));
    int w = FRAME_WIDTH * scale, h = FRAME_HEIGHT * scale;
    return {(width - w) / 2, (height - h) / 2, w, h};
}

void display_window_to_frame(int wx, int wy, int width, int height, int* fx, int* fy) {
    DISPLAY_RECT r = display_frame_rect(width, height);
    *fx = floor_div((wx - r.x) * FRAME_WIDTH, r.w);
    *fy = floor_div((wy - r.y) * FRAME_HEIGHT, r.h);
}

namespace {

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
    if (!prepare_frames_dir()) {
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
    surface_fresh = true;
    shown_valid = false;
    swallow_text = 0;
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

namespace {

// Frames are recorded when asked, but in the kiosk never one of text mode, where keys are
// typed, whatever the environment asks.
bool recording() {
    return !frames_dir.empty() && !(pc_session.kiosk_keys && vga_mode() == 3);
}

// A frame the window now shows: counted, and recorded when recording.
void frame_shown(bool picture_made) {
    frames_shown++;
    if (recording()) {
        if (!picture_made) {
            vga_picture(picture);
        }
        record_frame();
    }
}

enum class HELD_SCAN { NOT_HELD, SAME, CHANGED };

// The changed blocks of the card's frame (against `shown`, which takes them) to the X server,
// within one rectangle around them all.
HELD_SCAN scan_out_by_server(uint16_t* shown) {
    const auto* lfb = reinterpret_cast<const uint16_t*>(vga_lfb());
    FRAME_AREA area = {FRAME_WIDTH, FRAME_HEIGHT, 0, 0};
    bool changed[FRAME_WIDTH / HELD_BLOCK];
    for (int y = 0; y < FRAME_HEIGHT; y++) {
        const uint16_t* row = lfb + y * FRAME_WIDTH;
        if (!changed_blocks(row, shown + y * FRAME_WIDTH, changed)) {
            continue;
        }
        uint16_t* out = x_scaling_row(y);
        for (int b = 0; b < FRAME_WIDTH / HELD_BLOCK; b++) {
            if (changed[b]) {
                std::memcpy(out + b * HELD_BLOCK, row + b * HELD_BLOCK, HELD_BLOCK * 2);
                area.x0 = std::min(area.x0, b * HELD_BLOCK);
                area.x1 = std::max(area.x1, (b + 1) * HELD_BLOCK);
            }
        }
        area.y0 = std::min(area.y0, y);
        area.y1 = y + 1;
    }
    if (area.y1 == 0) {
        return HELD_SCAN::SAME;
    }
    int w, h;
    SDL_GetWindowSize(window, &w, &h);
    if (!x_scaling_show(area, display_frame_rect(w, h))) {
        held = HELD_WINDOW{};
        shown_valid = false; // shown_source took blocks that the window never showed
        return HELD_SCAN::NOT_HELD;
    }
    return HELD_SCAN::CHANGED;
}

// While the window shows shown_source's hicolor frame, one pass compares the card's frame
// with it and stores what changed; a look at the whole picture first would read both twice
// and copy the frame once more.
HELD_SCAN scan_out_held() {
    uint16_t* shown = vga_hicolor_in_copy(shown_source);
    if (surface_fresh || !shown_valid || !shown) {
        return HELD_SCAN::NOT_HELD;
    }
    if (held.by_server) {
        return scan_out_by_server(shown);
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || surface != held.surface || surface->pixels != held.pixels) {
        return HELD_SCAN::NOT_HELD;
    }
    SDL_LockSurface(surface);
    bool stored = scale_hicolor(surface, display_frame_rect(surface->w, surface->h), shown);
    SDL_UnlockSurface(surface);
    if (!stored) {
        return HELD_SCAN::SAME;
    }
    SDL_UpdateWindowSurface(window);
    return HELD_SCAN::CHANGED;
}

} // namespace

bool display_scan_out(bool look) {
    if (!window || (!look && shown_valid && !surface_fresh)) {
        return false;
    }
    switch (scan_out_held()) {
    case HELD_SCAN::SAME:
        return false;
    case HELD_SCAN::CHANGED:
        frame_shown(false);
        return true;
    case HELD_SCAN::NOT_HELD:
        break;
    }
    bool changed = vga_picture_changed(shown_source) || !shown_valid;
    if (!changed && !surface_fresh) {
        return false;
    }
    shown_valid = true;
    bool recorded = changed && recording();
    if (recorded) {
        vga_picture(picture);
    }
    draw(recorded);
    if (changed) {
        frame_shown(recorded);
    }
    return changed;
}

uint64_t vga_frames_shown() {
    return frames_shown;
}
