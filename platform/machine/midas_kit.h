// Inside the sound kit: the settings that detection or the setup screen choose, the setup
// screen's state machine and drawing, and the player behind the audio callback. Only the
// kit's own files in platform/machine/ and its tests include it.
#pragma once

#include "platform/midas.h"
#include "platform/text_mode.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::array<int, 3> MIDAS_RATES = {22050, 44100, 48000};
constexpr int MIDAS_DEFAULT_RATE = 44100;
// Sample frames per callback: about 190 ms at 44.1 kHz, room enough for a busy main thread, and
// few wake-ups of the mixing thread for the same music (background music needs no short delay).
constexpr int MIDAS_BUFFER_FRAMES = 8192;

struct MIDAS_SETTINGS {
    bool sound = true;  // false: "No sound", MIDASinit opens no device
    std::string device; // SDL's device name; empty for the driver's default device
    int rate = MIDAS_DEFAULT_RATE;
};
extern MIDAS_SETTINGS midas_settings;

// While pc_session asks for it: the confirmed setup is kept, and a kept one becomes the
// settings again (true) instead of the screen being shown.
void midas_keep_setup();
bool midas_kept_setup();

// SDL's audio subsystem, brought up once for the kit and given back by MIDASclose.
bool midas_audio_up();
void midas_audio_down();
// The driver SDL runs, or null; "dummy" is the silent device, no card.
const char* midas_driver();
bool midas_real_driver();

// The setup screen: a device list ending with "No sound", and the mixing rates.
enum MIDAS_PANEL { PANEL_DEVICE, PANEL_RATE };
enum MIDAS_SETUP_ANSWER { SETUP_OPEN, SETUP_CONFIRMED, SETUP_CANCELLED };
struct MIDAS_SETUP {
    std::string driver;               // shown for orientation; empty without one
    std::vector<std::string> devices; // labels; entry devices.size() is "No sound"
    std::vector<std::string> names;   // SDL's name for each device entry
    int device = 0;
    int rate = 1; // index into MIDAS_RATES
    MIDAS_PANEL panel = PANEL_DEVICE;
    int top = 0; // first device entry in view
};
constexpr int SETUP_DEVICE_ROWS = 10;

// The machine's devices, with the current settings selected.
MIDAS_SETUP midas_setup_from_machine();
MIDAS_SETUP_ANSWER midas_setup_key(MIDAS_SETUP& setup, int key);
// Draws the whole screen into 80x25 character/attribute pairs.
void midas_setup_draw(const MIDAS_SETUP& setup, uint8_t* text);
void midas_setup_apply(const MIDAS_SETUP& setup);

// The player: the device's audio callback renders the module it was handed, nothing else. A
// device kept open with the same settings is taken again as it is.
bool midas_player_open(const MIDAS_SETTINGS& settings);
// Detection: the device opens, paused, and stays open for MIDASinit to play through, or for
// MIDASclose to close: closing an SDL device sleeps two buffers, which would hold the start-up's
// first frame back from the window by as long.
bool midas_player_probe(const MIDAS_SETTINGS& settings);
// Silence; the device closed, or kept open and paused for a later start-up.
void midas_player_close(bool keep);
bool midas_player_running();
MIDAS_MODULE* midas_player_load(const char* file_name);
void midas_player_play(MIDAS_MODULE* module);
void midas_player_stop(MIDAS_MODULE* module); // when it is the one playing
// Every module loaded freed; kept, the last one loaded stays decoded for a later load of the
// same bytes, and the one kept before goes.
void midas_player_free_all(bool keep);
