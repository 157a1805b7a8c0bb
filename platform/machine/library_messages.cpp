// The libraries under SDL keep their own lines off standard error: what they would say (ALSA
// finding no card, Wayland without XDG_RUNTIME_DIR, SDL's own log, the disk driver's notice)
// reaches the user, where it matters, as the machine's own message about what failed, with
// SDL_GetError's words in it. ALSA and Wayland are reached by their sonames, as SDL itself loads
// them, and kept loaded so that the quiet handler stays theirs.
#include "platform/machine/machine.h"

#include <SDL.h>

#include <cstdarg>
#include <dlfcn.h>

namespace {

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
void wayland_quiet(const char*, va_list) {}
void sdl_quiet(void*, int, SDL_LogPriority, const char*) {}

using ALSA_HANDLER = void (*)(const char*, int, const char*, int, const char*, ...);
using WAYLAND_HANDLER = void (*)(const char*, va_list);

// The library's function `name`, or null where the library is not on the machine.
void* library_function(const char* soname, const char* name) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return library ? dlsym(library, name) : nullptr;
}

} // namespace

void quiet_libraries() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    SDL_LogSetOutputFunction(sdl_quiet, nullptr);
    if (auto set = reinterpret_cast<int (*)(ALSA_HANDLER)>(
            library_function("libasound.so.2", "snd_lib_error_set_handler"))) {
        set(alsa_quiet);
    }
    if (auto set = reinterpret_cast<void (*)(WAYLAND_HANDLER)>(
            library_function("libwayland-client.so.0", "wl_log_set_handler_client"))) {
        set(wayland_quiet);
    }
}
