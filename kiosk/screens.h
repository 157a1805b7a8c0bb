// The kiosk's own screens, drawn whole from their state: the key screen (what the visitor typed
// in block letters, a message, a countdown after repeated wrong keys, the organiser's quiet
// line, the close), the "vote saved" screen between visitors and the organisers' exit, each
// under the party's name.
#pragma once

#include <cstdint>
#include <string>

enum class KEY_MESSAGE { NONE, UNKNOWN, IN_USE, NOT_KEPT };

struct KEY_SCREEN {
    std::string typed; // normalised: upper case, no spaces or dashes
    int slots = 10;    // the usual length of a key, shown as empty places
    KEY_MESSAGE message = KEY_MESSAGE::NONE;
    std::string holder;      // the terminal where the key is in use
    int wait_seconds = 0;    // above 0: the countdown after repeated wrong keys
    int waiting = 0;         // ballots waiting for the ballot folder
    std::string party;       // the party's name, in code page 437
    int64_t closes = 0;      // above 0: voting closes then (seconds since 1970)
    bool closed = false;     // voting is closed: no key is taken
    bool name_clash = false; // another terminal runs under this one's name: no key is taken
    // A message says why the typed key was refused; it shows as such until it is changed.
    bool refused() const { return message != KEY_MESSAGE::NONE; }
};

// The screen for the next visitor: nothing typed, no message; the terminal's and the party's
// facts kept.
KEY_SCREEN cleared(const KEY_SCREEN& screen);

// terminal: this terminal's name, on the organiser's quiet line. Once voting is closed, the
// key screen says so and shows no key; while another terminal runs under its name, it sends
// the visitor elsewhere and tells the organiser why.
void draw_key_screen(const KEY_SCREEN& screen, const std::string& terminal, uint8_t* text);
// "Vote saved", with the party's facts of the key screen; left: thousandths of the screen's
// time still to go, for its bar.
void draw_saved_screen(const KEY_SCREEN& facts, bool returning, int left, uint8_t* text);

// The organisers' exit after Ctrl+Alt+End: the organisers' code typed blind, or the word that
// this terminal has none.
struct ORGANISER_SCREEN {
    size_t typed = 0;     // characters typed, shown as stars
    bool off = false;     // no code is set: the exit is off
    bool wrong = false;   // the last code entered was not the organisers'
    int wait_seconds = 0; // above 0: the countdown after repeated wrong keys or codes
};
// With the party's facts and the quiet line of the key screen.
void draw_organiser_screen(const KEY_SCREEN& facts, const ORGANISER_SCREEN& screen,
                           const std::string& terminal, uint8_t* text);
