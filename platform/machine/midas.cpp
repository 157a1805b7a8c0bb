// The sound kit's calls over SDL audio: the settings, card detection, the device's lifetime, and
// the setup and the card kept for later start-ups while the machine runs a session. The setup
// screen lives in midas_setup.cpp, the player and its callback in midas_player.cpp.
#include "platform/midas.h"
#include "platform/machine/machine.h"
#include "platform/machine/midas_kit.h"
#include "platform/pc.h"

#include <SDL.h>

#include <cstring>

MIDAS_SETTINGS midas_settings;

namespace {

bool audio_is_up = false;
MIDAS_SETTINGS kept;
bool kept_valid = false;

bool keeping() {
    return pc_session.keep_sound_setup && kept_valid;
}

// A PC's card stays in it across reboots: while a session runs, the device stays open.
bool keeping_card() {
    return pc_session.keep_sound_setup;
}

} // namespace

void midas_keep_setup() {
    if (pc_session.keep_sound_setup) {
        kept = midas_settings;
        kept_valid = true;
    }
}

bool midas_kept_setup() {
    if (!keeping()) {
        return false;
    }
    midas_settings = kept;
    return true;
}

void midas_forget_setup() {
    kept = MIDAS_SETTINGS{};
    kept_valid = false;
    midas_player_close(false);
    midas_player_free_all(false);
    midas_audio_down();
}

bool midas_audio_up() {
    if (!audio_is_up) {
        quiet_libraries();
        audio_is_up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return audio_is_up;
}

void midas_audio_down() {
    if (audio_is_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    audio_is_up = false;
}

const char* midas_driver() {
    return audio_is_up ? SDL_GetCurrentAudioDriver() : nullptr;
}

bool midas_real_driver() {
    const char* driver = midas_driver();
    return driver && std::strcmp(driver, "dummy") != 0;
}

bool MIDASstartup() {
    midas_settings = MIDAS_SETTINGS{};
    return true;
}

// A kept setup stands for the card it names, or for none when it chose "No sound".
bool MIDASdetectSoundCard() {
    if (midas_kept_setup()) {
        return midas_settings.sound && midas_audio_up() && midas_player_probe(midas_settings);
    }
    if (!midas_audio_up() || !midas_real_driver() || !midas_player_probe(midas_settings)) {
        midas_settings.sound = false;
        return false;
    }
    midas_settings.sound = true;
    midas_settings.device.clear();
    return true;
}

bool MIDASinit() {
    if (!midas_settings.sound) {
        midas_player_close(false);
        return true;
    }
    return midas_audio_up() && midas_player_open(midas_settings);
}

MIDASmodule MIDASloadModule(const char* file_name) {
    return midas_player_load(file_name);
}

// The player mixes as many voices as the module asks for, so extra channels need no opening.
bool MIDASplayModule(MIDASmodule module, int) {
    if (!module || !midas_player_running()) {
        return false;
    }
    midas_player_play(module);
    return true;
}

bool MIDASstopModule(MIDASmodule module) {
    if (!module) {
        return false;
    }
    midas_player_stop(module);
    return true;
}

bool MIDASclose() {
    midas_player_close(keeping_card());
    midas_player_free_all(keeping_card());
    if (!keeping_card()) {
        midas_audio_down();
    }
    return true;
}
