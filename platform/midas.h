// The sound kit: background music from a module file, played from the "timer interrupt"
// (the audio callback), with a text-mode setup screen. Results are true on success.
// One of the platform's program-facing headers: anyone may include it.
#pragma once

struct MIDAS_MODULE;
typedef MIDAS_MODULE* MIDASmodule;

// Back to defaults; first of all kit calls. Always true.
bool MIDASstartup();
// True when an output device with a real driver answered; it is then the one MIDASinit opens.
bool MIDASdetectSoundCard();
// The setup screen in text mode: device and mixing rate. True when confirmed (Enter),
// false when cancelled (Esc); the text screen is cleared afterwards.
bool MIDASconfig();
// Brings up the chosen device (or none) and the player.
bool MIDASinit();
// Null when the file cannot be read or is no module that the player knows.
MIDASmodule MIDASloadModule(const char* file_name);
// Plays in the background, repeating forever; does nothing for a null module or without a
// working device.
bool MIDASplayModule(MIDASmodule module, int extra_channels);
bool MIDASstopModule(MIDASmodule module);
// Gives the device and the player back; the module's memory with them.
bool MIDASclose();
