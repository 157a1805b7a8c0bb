// The frame goes to the X server as the card holds it (RGB 5:6:5, its own size) through shared
// memory, into a pixmap. One RENDER composite converts it into a pixmap of the window's format,
// a second, with a scaling transform and the nearest filter, widens that into the window: each
// is a path the server's pixel library has a fast loop for, where one composite doing both is
// not (twice the server's time under Xvfb). With glamor (a party's Xorg) both run on the
// graphics card.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/machine/x_scaling.h"

namespace {

struct X_SCALING {
    Display* display = nullptr;
    Window window = 0;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool attached = false;
    Pixmap frame = 0, wide = 0; // the card's pixels; the same in the window's format
    GC gc = nullptr;
    Picture source = 0, converted = 0, target = 0;
    int scale = 0; // the factor the converted picture's transform widens by
};
X_SCALING x;

// X reports errors long after the request; every request here is followed by a wait for the
// server, under this handler, so that an error ends the scaling instead of the program.
bool x_failed;
int note_error(Display*, XErrorEvent*) {
    x_failed = true;
    return 0;
}

// Waits for the server to have done every request; false if one failed.
bool synced() {
    x_failed = false;
    XErrorHandler previous = XSetErrorHandler(note_error);
    XSync(x.display, False);
    XSetErrorHandler(previous);
    return !x_failed;
}

// SDL picks a DirectColor visual where there is one (for gamma ramps); its colour map is the
// identity unless the program sets a ramp, which this one never does.
bool xrgb(const Visual* v) {
    return (v->c_class == TrueColor || v->c_class == DirectColor) && v->red_mask == 0xFF0000 &&
           v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

constexpr int HOST_BYTE_ORDER = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
constexpr int HICOLOR_DEPTH = 16;

// The server's format for the card's pixels, where it keeps pixmaps of 16 bits a pixel.
XRenderPictFormat* hicolor_format() {
    int n = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(x.display, &n);
    bool sixteen = false;
    for (int i = 0; i < n; i++) {
        sixteen |= formats[i].depth == HICOLOR_DEPTH && formats[i].bits_per_pixel == 16;
    }
    XFree(formats);
    if (!sixteen) {
        return nullptr;
    }
    XRenderPictFormat want{};
    want.type = PictTypeDirect;
    want.depth = HICOLOR_DEPTH;
    want.direct = {11, 0x1F, 5, 0x3F, 0, 0x1F, 0, 0};
    return XRenderFindFormat(x.display,
                             PictFormatType | PictFormatDepth | PictFormatRed | PictFormatRedMask |
                                 PictFormatGreen | PictFormatGreenMask | PictFormatBlue |
                                 PictFormatBlueMask | PictFormatAlphaMask,
                             &want, 0);
}

// The shared image the frame is written into; the server reads it at each show. (An image
// takes only its masks from the visual, which a pixmap's bytes never go through.)
bool shared_image(const XWindowAttributes& a) {
    x.image = XShmCreateImage(x.display, a.visual, HICOLOR_DEPTH, ZPixmap, nullptr, &x.segment,
                              FRAME_WIDTH, FRAME_HEIGHT);
    if (!x.image || x.image->bits_per_pixel != 16 || x.image->byte_order != HOST_BYTE_ORDER) {
        return false;
    }
    x.segment.shmid =
        shmget(IPC_PRIVATE, size_t(x.image->bytes_per_line) * FRAME_HEIGHT, IPC_CREAT | 0600);
    if (x.segment.shmid < 0) {
        return false;
    }
    void* at = shmat(x.segment.shmid, nullptr, 0);
    // Marked for removal at once: it goes when both sides let go, however the program ends.
    shmctl(x.segment.shmid, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void*>(-1)) {
        return false;
    }
    x.segment.shmaddr = x.image->data = static_cast<char*>(at);
    x.segment.readOnly = False;
    // A server on another machine cannot reach the segment: the attach fails there, which the
    // wait for the server after the objects are made reports.
    x.attached = XShmAttach(x.display, &x.segment);
    return x.attached;
}

bool server_objects(const XWindowAttributes& a, XRenderPictFormat* hicolor) {
    XRenderPictFormat* window_format = XRenderFindVisualFormat(x.display, a.visual);
    if (!window_format) {
        return false;
    }
    x.frame = XCreatePixmap(x.display, x.window, FRAME_WIDTH, FRAME_HEIGHT, HICOLOR_DEPTH);
    x.gc = XCreateGC(x.display, x.frame, 0, nullptr);
    x.source = XRenderCreatePicture(x.display, x.frame, hicolor, 0, nullptr);
    x.wide = XCreatePixmap(x.display, x.window, FRAME_WIDTH, FRAME_HEIGHT, unsigned(a.depth));
    x.converted = XRenderCreatePicture(x.display, x.wide, window_format, 0, nullptr);
    XRenderSetPictureFilter(x.display, x.converted, FilterNearest, nullptr, 0);
    x.target = XRenderCreatePicture(x.display, x.window, window_format, 0, nullptr);
    return synced();
}

void set_scale(int s) {
    if (s == x.scale) {
        return;
    }
    XFixed part = XDoubleToFixed(1.0 / s), one = XDoubleToFixed(1);
    XTransform t = {{{part, 0, 0}, {0, part, 0}, {0, 0, one}}};
    XRenderSetPictureTransform(x.display, x.converted, &t);
    x.scale = s;
}

} // namespace

bool x_scaling_open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        SDL_ClearError();
        return false;
    }
    x.display = info.info.x11.display;
    x.window = info.info.x11.window;
    int event_base, error_base;
    XWindowAttributes a;
    XRenderPictFormat* hicolor = nullptr;
    bool usable = XRenderQueryExtension(x.display, &event_base, &error_base) &&
                  XShmQueryExtension(x.display) && XGetWindowAttributes(x.display, x.window, &a) &&
                  xrgb(a.visual) && (hicolor = hicolor_format()) && shared_image(a) &&
                  server_objects(a, hicolor);
    if (!usable) {
        x_scaling_close();
    }
    return usable;
}

void x_scaling_close() {
    if (!x.display) {
        return;
    }
    for (Picture p : {x.target, x.converted, x.source}) {
        if (p) {
            XRenderFreePicture(x.display, p);
        }
    }
    if (x.gc) {
        XFreeGC(x.display, x.gc);
    }
    for (Pixmap p : {x.wide, x.frame}) {
        if (p) {
            XFreePixmap(x.display, p);
        }
    }
    if (x.attached) {
        XShmDetach(x.display, &x.segment);
    }
    synced();
    if (x.segment.shmaddr) {
        shmdt(x.segment.shmaddr);
    }
    if (x.image) {
        x.image->data = nullptr; // the segment's, not the image's to free
        XDestroyImage(x.image);
    }
    x = X_SCALING{};
}

bool x_scaling_active() {
    return x.display != nullptr;
}

uint16_t* x_scaling_row(int y) {
    return reinterpret_cast<uint16_t*>(x.image->data + size_t(y) * x.image->bytes_per_line);
}

void x_scaling_border(DISPLAY_RECT f, int width, int height) {
    XRenderColor black = {0, 0, 0, 0xFFFF};
    XRectangle bars[4];
    int n = 0;
    auto bar = [&](int bx, int by, int bw, int bh) {
        if (bw > 0 && bh > 0) {
            bars[n++] = {short(bx), short(by), static_cast<unsigned short>(bw),
                         static_cast<unsigned short>(bh)};
        }
    };
    bar(0, 0, width, f.y);
    bar(0, f.y + f.h, width, height - f.y - f.h);
    bar(0, f.y, f.x, f.h);
    bar(f.x + f.w, f.y, width - f.x - f.w, f.h);
    if (n) {
        XRenderFillRectangles(x.display, PictOpSrc, x.target, &black, bars, n);
    }
}

bool x_scaling_show(FRAME_AREA a, DISPLAY_RECT f) {
    int s = f.w / FRAME_WIDTH;
    set_scale(s);
    unsigned w = unsigned(a.x1 - a.x0), h = unsigned(a.y1 - a.y0);
    XShmPutImage(x.display, x.frame, x.gc, x.image, a.x0, a.y0, a.x0, a.y0, w, h, False);
    XRenderComposite(x.display, PictOpSrc, x.source, None, x.converted, a.x0, a.y0, 0, 0, a.x0,
                     a.y0, w, h);
    XRenderComposite(x.display, PictOpSrc, x.converted, None, x.target, a.x0 * s, a.y0 * s, 0, 0,
                     f.x + a.x0 * s, f.y + a.y0 * s, w * unsigned(s), h * unsigned(s));
    if (synced()) {
        return true;
    }
    x_scaling_close();
    return false;
}
