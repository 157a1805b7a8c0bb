// The window's pictures written to files: F12 screenshots of the 320x240 frame, and every frame
// the window shows recorded into QUELP_FRAMES, as PNG.
#include <SDL.h>
#include <SDL_image.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/display_parts.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"

namespace {

std::string frames_dir;
int frame_number;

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

} // namespace

// In the kiosk the folder is the organiser's, and text mode (a key typed, or a ballot's own
// screen) is never shot.
void display_screenshot() {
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
            SCREEN_PICTURE picture;
            vga_picture(picture);
            save_png(picture, folder + name);
            return;
        }
    }
    std::fprintf(stderr, "quelp: no free screenshot name left\n");
}

// Frames are recorded when asked, but in the kiosk never one of text mode, where keys are
// typed, whatever the environment asks.
bool display_recording() {
    return !frames_dir.empty() && !(pc_session.kiosk_keys && vga_mode() == 3);
}

void display_record_frame(const SCREEN_PICTURE& p) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05d.png", frame_number++);
    save_png(p, frames_dir + name);
}

bool display_frames_prepare() {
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
