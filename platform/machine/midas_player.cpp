// The player: modules through libopenmpt, rendered in SDL's audio callback, the kit's
// "timer interrupt". The callback sees one PLAYER record; the main thread changes it only while
// holding the device lock, for a pointer swap, so the callback never waits long and never
// meets a module being loaded or freed. Closing an SDL device sleeps two buffers, so the device
// that detection opens is the one the start-up plays through, and while a session asks for it
// the device stays open from one start-up to the next, paused between them.
#include "platform/machine/machine.h"
#include "platform/machine/midas_kit.h"

#include <SDL.h>
#include <libopenmpt/libopenmpt.h>

#include <cstring>
#include <vector>

struct MIDAS_MODULE {
    openmpt_module* module;
    std::string bytes; // the file it was decoded from
};

namespace {

struct PLAYER {
    openmpt_module* module = nullptr; // what the callback renders; null plays silence
    int rate = MIDAS_DEFAULT_RATE;
};

constexpr int REPEAT_FOREVER = -1;
constexpr int STEREO_FRAME_BYTES = 2 * sizeof(int16_t);

PLAYER player;
SDL_AudioDeviceID device = 0;
MIDAS_SETTINGS device_settings; // what the open device was opened with
bool running = false;           // opened by MIDASinit, not yet closed by the kit
MIDAS_MODULE* playing = nullptr;
std::vector<MIDAS_MODULE*> loaded;
// A card kept open keeps the last module it was given decoded, as a card with sample memory of
// its own keeps what it was sent: a later start-up that loads the same bytes gets it back
// without decoding them again, which takes tens of milliseconds.
MIDAS_MODULE* kept_module = nullptr;

void destroy(MIDAS_MODULE* module) {
    if (module) {
        openmpt_module_destroy(module->module);
    }
    delete module;
}

openmpt_module* decode(const std::string& bytes) {
    return openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                              nullptr, openmpt_error_func_ignore, nullptr, nullptr,
                                              nullptr, nullptr);
}

// Runs on SDL's audio thread: renders into SDL's buffer, allocates nothing, locks nothing.
void SDLCALL mix(void* userdata, Uint8* stream, int length) {
    const PLAYER* p = static_cast<const PLAYER*>(userdata);
    size_t frames = size_t(length) / STEREO_FRAME_BYTES;
    size_t done = 0;
    if (p->module) {
        done = openmpt_module_read_interleaved_stereo(p->module, p->rate, frames,
                                                      reinterpret_cast<int16_t*>(stream));
    }
    std::memset(stream + done * STEREO_FRAME_BYTES, 0, (frames - done) * STEREO_FRAME_BYTES);
}

void hand_to_callback(openmpt_module* module) {
    SDL_LockAudioDevice(device);
    player.module = module;
    SDL_UnlockAudioDevice(device);
}

// 16-bit stereo at the chosen rate; SDL converts when the device wants another format.
SDL_AudioDeviceID open_device(const MIDAS_SETTINGS& settings) {
    SDL_AudioSpec want{};
    want.freq = settings.rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = MIDAS_BUFFER_FRAMES;
    want.callback = mix;
    want.userdata = &player;
    const char* name = settings.device.empty() ? nullptr : settings.device.c_str();
    return SDL_OpenAudioDevice(name, 0, &want, nullptr, 0);
}

bool opened_with(const MIDAS_SETTINGS& settings) {
    return device != 0 && device_settings.device == settings.device &&
           device_settings.rate == settings.rate;
}

void close_device() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
    }
    device = 0;
}

// The device for these settings, kept open when it already is; it opens paused.
bool device_for(const MIDAS_SETTINGS& settings) {
    if (opened_with(settings)) {
        return true;
    }
    close_device();
    device = open_device(settings);
    device_settings = settings;
    return device != 0;
}

} // namespace

bool midas_player_open(const MIDAS_SETTINGS& settings) {
    if (!device_for(settings)) {
        return false;
    }
    player = PLAYER{nullptr, settings.rate}; // the device is paused: no callback runs
    running = true;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

bool midas_player_probe(const MIDAS_SETTINGS& settings) {
    return device_for(settings);
}

void midas_player_close(bool keep) {
    if (keep && device != 0) {
        hand_to_callback(nullptr);
        SDL_PauseAudioDevice(device, 1);
    } else {
        close_device();
    }
    running = false;
    player.module = nullptr;
    playing = nullptr;
}

bool midas_player_running() {
    return running;
}

MIDAS_MODULE* midas_player_load(const char* file_name) {
    // A module that cannot be read (missing, no permission, no regular file) is none.
    std::string bytes;
    if (!read_host_file(file_name, &bytes).empty() || bytes.empty()) {
        return nullptr;
    }
    if (kept_module && kept_module->bytes == bytes) {
        loaded.push_back(kept_module);
        kept_module = nullptr;
        return loaded.back();
    }
    openmpt_module* module = decode(bytes);
    if (!module) {
        return nullptr;
    }
    openmpt_module_set_repeat_count(module, REPEAT_FOREVER);
    loaded.push_back(new MIDAS_MODULE{module, std::move(bytes)});
    return loaded.back();
}

void midas_player_play(MIDAS_MODULE* module) {
    hand_to_callback(nullptr);
    openmpt_module_set_position_seconds(module->module, 0.0);
    playing = module;
    hand_to_callback(module->module);
}

void midas_player_stop(MIDAS_MODULE* module) {
    if (module != playing) {
        return;
    }
    hand_to_callback(nullptr);
    playing = nullptr;
}

void midas_player_free_all(bool keep) {
    if (keep && !loaded.empty()) {
        destroy(kept_module);
        kept_module = loaded.back();
        loaded.pop_back();
    }
    for (MIDAS_MODULE* module : loaded) {
        destroy(module);
    }
    loaded.clear();
    if (!keep) {
        destroy(kept_module);
        kept_module = nullptr;
    }
}
