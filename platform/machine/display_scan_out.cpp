// What the window shows of the card: its picture scaled in, letterboxed, by the X server where
// that widens the hicolor frame itself, else into the window's surface, and of a hicolor frame
// held there only what changed; every frame shown counted, and recorded when asked.
#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/machine/display_parts.h"
#include "platform/machine/vga.h"
#include "platform/machine/x_scaling.h"

namespace {

bool surface_fresh; // the letterbox must be painted again
bool shown_valid;
std::vector<uint8_t> shown_source;
SCREEN_PICTURE picture;
uint64_t frames_shown;

// The window surface whose pixels show the hicolor frame in shown_source, or the X server's
// copy that the window shows widened, so that a scan-out compares the card's frame with that
// one copy and passes on only what changed: blocks of HELD_BLOCK pixels. Forgotten whenever
// anything else paints the window.
struct HELD_WINDOW {
    const SDL_Surface* surface = nullptr;
    const void* pixels = nullptr;
    bool by_server = false;
};
HELD_WINDOW held;

const uint16_t* card_frame() {
    return reinterpret_cast<const uint16_t*>(vga_lfb());
}

bool surface_is_xrgb(const SDL_Surface* s) {
    const SDL_PixelFormat* f = s->format;
    return f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF;
}

bool frame_inside(const SDL_Surface* s) {
    DISPLAY_RECT r = display_frame_rect(s->w, s->h);
    return r.x >= 0 && r.y >= 0 && r.x + r.w <= s->w && r.y + r.h <= s->h;
}

bool widen_into(SDL_Surface* s, uint16_t* shown) {
    return widen_hicolor(card_frame(), static_cast<uint8_t*>(s->pixels), s->pitch,
                         display_frame_rect(s->w, s->h), shown);
}

// The whole hicolor frame and the border to the X server, which widens it; false if the server
// failed (the scaling is then over).
bool draw_by_server(SDL_Window* window) {
    int w, h;
    SDL_GetWindowSize(window, &w, &h);
    DISPLAY_RECT r = display_frame_rect(w, h);
    const uint16_t* lfb = card_frame();
    for (int y = 0; y < FRAME_HEIGHT; y++) {
        std::memcpy(x_scaling_row(y), lfb + y * FRAME_WIDTH, MODE_136_PITCH);
    }
    x_scaling_border(r, w, h);
    return x_scaling_show({0, 0, FRAME_WIDTH, FRAME_HEIGHT}, r);
}

// Draws the picture, making it from the card first unless the caller already has.
void draw(SDL_Window* window, bool picture_made) {
    held = HELD_WINDOW{};
    if (x_scaling_active() && vga_mode() == MODE_136) {
        if (draw_by_server(window)) {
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
        widen_into(target, nullptr);
        held = HELD_WINDOW{surface, surface->pixels};
    } else {
        scale_picture(picture, static_cast<uint8_t*>(target->pixels), target->pitch, target->w,
                      target->h);
    }
    SDL_UnlockSurface(target);
    if (!direct) {
        SDL_BlitSurface(target, nullptr, surface, nullptr);
        SDL_FreeSurface(target);
    }
    SDL_UpdateWindowSurface(window);
}

// A frame the window now shows: counted, and recorded when recording.
void frame_shown(bool picture_made) {
    frames_shown++;
    if (display_recording()) {
        if (!picture_made) {
            vga_picture(picture);
        }
        display_record_frame(picture);
    }
}

enum class HELD_SCAN { NOT_HELD, SAME, CHANGED };

// The changed blocks of the card's frame (against `shown`, which takes them) to the X server,
// within one rectangle around them all.
HELD_SCAN scan_out_by_server(SDL_Window* window, uint16_t* shown) {
    const uint16_t* lfb = card_frame();
    FRAME_AREA area = {FRAME_WIDTH, FRAME_HEIGHT, 0, 0};
    bool changed[FRAME_WIDTH / HELD_BLOCK];
    for (int y = 0; y < FRAME_HEIGHT; y++) {
        const uint16_t* row = lfb + y * FRAME_WIDTH;
        if (!hicolor_blocks_changed(row, shown + y * FRAME_WIDTH, changed)) {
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
HELD_SCAN scan_out_held(SDL_Window* window) {
    uint16_t* shown = vga_hicolor_in_copy(shown_source);
    if (surface_fresh || !shown_valid || !shown) {
        return HELD_SCAN::NOT_HELD;
    }
    if (held.by_server) {
        return scan_out_by_server(window, shown);
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || surface != held.surface || surface->pixels != held.pixels) {
        return HELD_SCAN::NOT_HELD;
    }
    SDL_LockSurface(surface);
    bool stored = widen_into(surface, shown);
    SDL_UnlockSurface(surface);
    if (!stored) {
        return HELD_SCAN::SAME;
    }
    SDL_UpdateWindowSurface(window);
    return HELD_SCAN::CHANGED;
}

} // namespace

void display_repaint() {
    surface_fresh = true;
}

void display_scan_out_reset() {
    surface_fresh = true;
    shown_valid = false;
}

bool display_scan_out_into(SDL_Window* window, bool look) {
    if (!look && shown_valid && !surface_fresh) {
        return false;
    }
    switch (scan_out_held(window)) {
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
    bool recorded = changed && display_recording();
    if (recorded) {
        vga_picture(picture);
    }
    draw(window, recorded);
    if (changed) {
        frame_shown(recorded);
    }
    return changed;
}

uint64_t vga_frames_shown() {
    return frames_shown;
}
